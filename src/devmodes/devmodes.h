// The developer modes: each runs the game (or a part of the shell) for the options' count and
// returns the exit code. One file per mode in this folder.
#pragma once

#include "src/options.h"

int modeTrace(const Options& o);        // interpreted, bot input, coverage: trace.cpp
int modeVerify(const Options& o);       // translated against interpreted, every frame: verify.cpp
int modeBench(const Options& o);        // translated, bot input, speed and coverage: bench.cpp
int modeSprites(const Options& o);      // screenshots with and without layers: sprites.cpp
int modeWav(const Options& o);          // the sound paths into WAV files: wav.cpp
int modeTestControls();                 // the controller assignment on virtual pads: controltest.cpp
int modeNetTest(const Options& o);      // two copies in lockstep (role netJoin, place netHost): nettest.cpp
int modeFindHosts(int seconds);         // LAN discovery for that long: findhosts.cpp
