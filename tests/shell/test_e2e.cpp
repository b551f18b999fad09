// The vxrs executable end to end, each run in a private program folder under SDL's dummy
// video and audio drivers.
#include <SDL.h>
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>

#include "gen/rc_rt.h"
#include "folder_test.h"
#include "snes/snes.h"
#include "snes/cpu.h"
#include "tools/vxgen/skeleton.h"
#include "tools/testimage/testimage.h"

namespace vxwrong {
const SkelProgram* skel_program();
}

namespace {

class Program : public ProgramFolderTest {
 protected:
  RunResult run(const std::vector<std::string>& args, RunOutput out = outPipe) {
    return runProgram(dir, args, 180, out);
  }
  void folders(std::initializer_list<const char*> names) {
    for (const char* n : names) mkdir((dir + n).c_str(), 0755);
  }
};

// Whether pattern occurs in text, with each '#' in it standing for a number ([0-9.]+).
bool like(const std::string& text, const std::string& pattern) {
  auto at = [&](size_t t) {
    size_t p = 0;
    while (p < pattern.size()) {
      if (pattern[p] == '#') {
        size_t n = 0;
        while (t + n < text.size() && (isdigit((unsigned char)text[t + n]) || text[t + n] == '.')) n++;
        if (n == 0) return false;
        t += n;
        p++;
      } else if (t < text.size() && text[t] == pattern[p]) {
        t++;
        p++;
      } else {
        return false;
      }
    }
    return true;
  };
  for (size_t t = 0; t <= text.size(); t++) {
    if (at(t)) return true;
  }
  return false;
}

// prefix, decimal digits, suffix.
bool numbered(const std::string& name, const std::string& prefix, const std::string& suffix) {
  if (name.size() <= prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  return digits.find_first_not_of("0123456789") == std::string::npos;
}

TEST_F(Program, HiddenTestLeavesNoFiles) {
  folders({"coverage"});
  RunResult r = run({"--hidden-test", "300"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(has(r.out, "joystick device(s) at start\n")) << r.out;
  // Exactly the frame count; underruns depend on how busy this PC is.
  EXPECT_TRUE(like(r.out, "\naudio (new): # underruns, 0 dropped blocks in 300 frames\n")) << r.out;
  // Output already went to a pipe: no log file either.
  EXPECT_EQ(listDir(dir), (std::vector<std::string>{"Vexaris (USA).sfc", "coverage", "vxrs"}));
  EXPECT_TRUE(listDir(dir + "coverage").empty());
}

// The sound starts apart from the window: a sound driver that cannot start (a sound server that
// is not there) and a device that cannot be opened (a sound library configured without a single
// device) leave the game playing, without sound, and one line says which and why; the closing
// line then speaks of no device. With a device, the closing line is the device's, and the audio
// queue's first report (at frame 600) has its rates measured.
TEST_F(Program, PlaysOnWithoutTheSoundItCannotHave) {
  std::string noDevice = dir + "no-sound.conf";
  ASSERT_TRUE(writeText(noDevice, ""));
  struct Row {
    const char* name;
    const char* driver;
    const char* variable;  // set for the run
    std::string value;
    const char* line;  // the line that says why there is no sound; null: sound played
  } rows[] = {
      {"a device", "dummy", nullptr, "", nullptr},
      {"no sound server", "pulseaudio", "PULSE_SERVER", "unix:" + dir + "no-server", "sound: the sound driver cannot start ("},
      {"no device", "alsa", "ALSA_CONFIG_PATH", noDevice, "sound: no sound device can be opened ("},
  };
  const int frames = 610;
  std::vector<std::unique_ptr<ProgramCopy>> copies;
  for (const Row& r : rows) {
    copies.push_back(std::make_unique<ProgramCopy>());
    ASSERT_TRUE(copies.back()->ready);
    if (r.variable) setenv(r.variable, r.value.c_str(), 1);
    bool started = copies.back()->start({"--hidden-test", std::to_string(frames)}, outPipe, r.driver);
    if (r.variable) unsetenv(r.variable);
    ASSERT_TRUE(started);
  }
  for (size_t i = 0; i < copies.size(); i++) {
    const Row& r = rows[i];
    SCOPED_TRACE(r.name);
    ProgramCopy& c = *copies[i];
    EXPECT_EQ(c.finish(120000), 0) << c.out;
    EXPECT_TRUE(has(c.out, " joystick device(s) at start\n")) << c.out;
    if (r.line) {
      EXPECT_EQ(count(c.out, "sound: "), 1) << c.out;
      EXPECT_TRUE(has(c.out, r.line)) << c.out;
      EXPECT_TRUE(has(c.out, "): playing without sound\n")) << c.out;
      EXPECT_TRUE(has(c.out, "\naudio: no sound device, " + std::to_string(frames) + " frames played without sound\n"))
          << c.out;
      EXPECT_FALSE(has(c.out, "audio (")) << c.out;
      EXPECT_FALSE(has(c.out, "audio queue")) << c.out;
    } else {
      EXPECT_FALSE(has(c.out, "sound: ")) << c.out;
      EXPECT_TRUE(like(c.out, "\naudio (new): # underruns, 0 dropped blocks in " + std::to_string(frames) + " frames\n"))
          << c.out;
      size_t at = c.out.find("audio queue: ");
      ASSERT_NE(at, std::string::npos) << c.out;
      double fps = 0, rate = 0;
      std::string line = c.out.substr(at, c.out.find('\n', at) - at);
      EXPECT_EQ(sscanf(strstr(line.c_str(), "| "), "| %lf video fps, %lf samples/s", &fps, &rate), 2) << line;
      // Measured, whatever the machine's speed: a loaded machine plays slower, never faster than
      // the sound device takes the sound, and a video frame's sound is about 800 pairs at 48 kHz.
      EXPECT_TRUE(std::isfinite(fps) && fps > 0 && fps < 90) << line;
      EXPECT_TRUE(std::isfinite(rate) && rate > 0) << line;
      EXPECT_NEAR(rate / fps, 48000 / 60.0988, 100) << line;
    }
  }
}

TEST_F(Program, HiddenTestWithVirtualPads) {
  RunResult r = run({"--hidden-test", "60", "--virtual-pads", "2", "--bot"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(has(r.out, ", 2 joystick device(s) at start\n")) << r.out;
  EXPECT_TRUE(has(r.out, "controller 1 connected: ")) << r.out;
  EXPECT_TRUE(has(r.out, "controller 2 connected: ")) << r.out;
  EXPECT_TRUE(has(r.out, "in 60 frames\n")) << r.out;
}

// A refused count that a later option replaces ends nothing: the later one is run, and the
// line says the refused one was not taken. One that stands ends the program before it runs
// anything. A count of virtual controllers past the slots is refused at once (it was once
// made one by one, each slower than the last, and never ended).
TEST_F(Program, ARefusedCountALaterOptionReplacesEndsNothing) {
  const std::string notTaken = "\" is not a number (decimal digits only): not taken\n";
  struct Row {
    std::vector<std::string> args;
    int code;
    std::string line, then;  // the refusal's, and what the run prints
  } rows[] = {
      {{"--bench", "5x", "--bench", "5"}, 0, "--bench \"5x" + notTaken, "\n5 frames in "},
      {{"--hidden-test", "5x", "--hidden-test", "10"}, 0, "--hidden-test \"5x" + notTaken, " in 10 frames\n"},
      {{"--trace", "5x", "--bot", "--hidden-test", "10"}, 0, "--trace \"5x" + notTaken, " in 10 frames\n"},
      {{"--hidden-test", "30", "--virtual-pads", "2147483648"}, 0,
       "--virtual-pads \"2147483648\" is more than the 8 controllers a game picks up: not taken\n", " in 30 frames\n"},
      {{"--bench", "5", "--bench", "5x"}, 1, "--bench \"5x\" is not a number (decimal digits only): nothing is run\n", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.args[0] + " " + r.args[1] + " " + r.args[2] + " " + r.args[3]);
    RunResult run = runProgram(dir, r.args, 60);
    EXPECT_EQ(run.code, r.code) << run.out;
    EXPECT_EQ(run.out.rfind(r.line, 0), 0u) << run.out;
    if (r.code) {
      EXPECT_EQ(run.out, r.line);
    } else {
      EXPECT_TRUE(has(run.out, r.then)) << run.out;
    }
  }
}

TEST_F(Program, PlayModesLogWhenOutputGoesNowhere) {
  RunResult r = run({"--hidden-test", "30", "--audio-old"}, outNull);
  EXPECT_EQ(r.code, 0);
  std::string log = readText(dir + "vxrs.log");
  EXPECT_TRUE(like(log, "\naudio (old): # underruns, # dropped blocks in 30 frames\n")) << log;
  // Other modes keep their output where it is.
  r = run({"--verify", "0"}, outNull);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(readText(dir + "vxrs.log"), log);
}

TEST_F(Program, MissingImage) {
  unlink((dir + "Vexaris (USA).sfc").c_str());
  RunResult r = run({"--hidden-test", "300"});  // no file dialog in the hidden test
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(has(r.out, "can't open ROM: " + dir + "Vexaris (USA).sfc: No such file or directory\n")) << r.out;
  EXPECT_TRUE(has(r.out, "can't open ROM: " + dir + "../Vexaris (USA).sfc: No such file or directory\n")) << r.out;
  r = run({"--bench", "10", "--rom", dir + "nothing.sfc"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "can't open ROM: " + dir + "nothing.sfc: No such file or directory\n");
}

// Without /proc (an empty tmpfs on it, in a mount namespace of its own, where one can be had),
// the program is found from its command line, as a shell finds it, and started from another
// folder it finds the image beside it: a path from the working folder, or a name on PATH. A
// word that names no program file says that the folder cannot be known.
TEST_F(Program, WithoutProcItIsFoundFromItsCommandLine) {
  std::string unknown = "can't find the program folder (no /proc/self/exe, and \"nosuch\" is not found from the "
                        "working folder or PATH): its files are looked for in the working folder\n";
  struct Row {
    std::string argv0, path, out;
    int code;
  } rows[] = {
      {dir + "vxrs", "/usr/bin", "", 0},
      {dir.substr(1) + "vxrs", "/usr/bin", "", 0},  // from the working folder, "/"
      {"vxrs", "/nonexistent::" + dir, "", 0},
      {"nosuch", "/usr/bin:" + dir,
       unknown + "can't open ROM: Vexaris (USA).sfc: No such file or directory\n"
                 "can't open ROM: ../Vexaris (USA).sfc: No such file or directory\n",
       1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.argv0 + " with PATH " + r.path);
    ChildResult c = runInChild([&](int fd) {
      dup2(fd, 1);
      dup2(fd, 2);
      if (const char* missing = enterMountNamespace()) {
        printf("skip: %s\n", missing);
        return;
      }
      if (mount("vxtest", "/proc", "tmpfs", 0, nullptr) != 0) {
        printf("skip: no tmpfs on /proc\n");
        return;
      }
      setenv("PATH", r.path.c_str(), 1);
      execProgram(dir, {"--verify", "0"}, "dummy", r.argv0.c_str());
    });
    if (c.out.rfind("skip: ", 0) == 0) GTEST_SKIP() << c.out;
    // The program's lines only: a sanitizer build's own ("==PID==...") say that it cannot name
    // its file and that its leak check, which needs /proc (as its options do), cannot run, which
    // then ends the run with 1 after the program is done.
    std::string lines;
    for (size_t at = 0, end; at < c.out.size(); at = end + 1) {
      end = std::min(c.out.find('\n', at), c.out.size());
      if (c.out.compare(at, 2, "==") != 0) lines += c.out.substr(at, end + 1 - at);
    }
    bool sanitized = lines.size() != c.out.size();
    c.out = lines;
    if (!sanitized) {
      EXPECT_EQ(WIFEXITED(c.status) ? WEXITSTATUS(c.status) : -1, r.code) << c.out;
    }
    if (r.code == 0) {
      EXPECT_TRUE(has(c.out, "verify OK")) << c.out;
      EXPECT_FALSE(has(c.out, "can't")) << c.out;
    } else {
      EXPECT_EQ(c.out, r.out);
    }
  }
}

TEST_F(Program, Import) {
  std::string src = dir + "picked.smc";
  ASSERT_TRUE(writeFile(src, withHeader(testImage())));
  unlink((dir + "Vexaris (USA).sfc").c_str());
  RunResult r = run({"--import", src});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out, "ROM copied to " + dir + "Vexaris (USA).sfc\n");
  EXPECT_EQ(readFile(dir + "Vexaris (USA).sfc"), testImage());
  r = run({"--import", dir + "vxrs"});
  EXPECT_EQ(r.code, 1);
}

TEST_F(Program, FindHostsNeedsNoImage) {
  unlink((dir + "Vexaris (USA).sfc").c_str());
  RunResult r = run({"--find-hosts", "0", "--loopback"});
  EXPECT_EQ(r.out.rfind("this PC: ", 0), 0u) << r.out;
  // Another search on this PC (a parallel test) may hold the discovery port.
  if (r.code == 0) {
    EXPECT_TRUE(has(r.out, "\nno games found\n")) << r.out;
  } else {
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r.out, "cannot listen for games")) << r.out;
  }
}

TEST_F(Program, TestControls) {
  RunResult r = run({"--test-controls"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(has(r.out, "joypad auto-read on after 400 frames: yes\n")) << r.out;
  EXPECT_TRUE(has(r.out, "controllers: 1 = ")) << r.out;
  EXPECT_FALSE(has(r.out, "FAIL")) << r.out;
  EXPECT_TRUE(has(r.out, "\ncontrols test passed\n")) << r.out;
}

TEST_F(Program, Verify) {
  RunResult r = run({"--verify", "200"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(has(r.out, "verify OK: 200 frames identical to the interpreter (full machine state)\n")) << r.out;
  EXPECT_TRUE(like(r.out, "\n200 frames in #s (# fps); # instructions recompiled\nexecuted: #% recompiled, "
                         "#% interpreted from ROM, #% interpreted from RAM; # new coverage entries\n"))
      << r.out;
  r = run({"--verify", "0"});
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(has(r.out, "verify OK: 0 frames identical")) << r.out;
  EXPECT_TRUE(has(r.out, "0 frames in 0.00s (0.0 fps)")) << r.out;
}

// The dispatcher over the deliberately wrong program's tables.
bool hookWrong(Cpu* cpu) {
  const RcChunkFn* t = vxwrong::skel_program()->banks[cpu->k];
  RcChunkFn f = t ? t[cpu->pc >> 10] : nullptr;
  return f && f(cpu);
}

TEST_F(Program, VerifyCatchesAWrongChunk) {
  if (!rc_banks[0x00][0x21] || !testimage_listings().nmiEntry) GTEST_SKIP() << "no translated NMI entry in this build";
  ASSERT_TRUE(installProgram(dir, VX_WRONGCHUNK_EXE));
  RunResult r = run({"--verify", "20"});
  EXPECT_EQ(r.code, 1) << r.out;
  // The same comparison here: the frame and snapshot byte where the machines part.
  if (!g_rom) g_rom = (uint8_t*)malloc(romBufferSize);
  memcpy(g_rom, testImage().data(), romSize);
  testing::internal::CaptureStdout();
  Snes* a = newSnes();
  Snes* b = newSnes();
  testing::internal::GetCapturedStdout();
  int size = snes_saveState(a, nullptr);
  std::vector<uint8_t> sa(size), sb(size);
  botReset(12345);
  int frame = -1, offset = -1;
  for (uint32_t f = 0; f < 20 && frame < 0; f++) {
    uint16_t m = botButtons(f);
    for (Snes* s : {a, b}) {
      applyButtons(s, 1, m);
      applyButtons(s, 2, m);
    }
    runFrame(a, nullptr);
    runFrame(b, hookWrong);
    snes_saveState(a, sa.data());
    snes_saveState(b, sb.data());
    if (sa != sb) {
      frame = (int)f;
      offset = (int)(std::mismatch(sa.begin(), sa.end(), sb.begin()).first - sa.begin());
    }
  }
  snes_free(a);
  snes_free(b);
  ASSERT_GE(frame, 0) << "the wrong chunk changed nothing";
  size_t at = r.out.find("MISMATCH after frame ");
  ASSERT_NE(at, std::string::npos) << r.out;
  unsigned gotFrame = 0, ka, pca, kb, pcb;
  int got = -1, end = 0;
  ASSERT_EQ(sscanf(r.out.c_str() + at, "MISMATCH after frame %u at state offset %d (cpu a: k=%2x pc=%4x  b: k=%2x pc=%4x)%n",
                   &gotFrame, &got, &ka, &pca, &kb, &pcb, &end),
            6)
      << r.out;
  EXPECT_EQ(r.out.substr(at + end), "\n");  // the last line: verify stops there
  EXPECT_EQ((int)gotFrame, frame) << r.out;
  EXPECT_EQ(got, offset) << r.out;
}

// Coverage lines: "%06x %d", sorted by address and then mode, each once.
void checkCoverage(const std::string& path) {
  std::string text = readText(path);
  ASSERT_FALSE(text.empty()) << path;
  std::istringstream in(text);
  std::string l;
  long last = -1;
  int n = 0;
  while (std::getline(in, l)) {
    ASSERT_EQ(l.size(), 8u) << l;
    ASSERT_EQ(l.find_first_not_of("0123456789abcdef"), 6u) << l;
    ASSERT_TRUE(l[6] == ' ' && l[7] >= '0' && l[7] <= '7') << l;
    long key = std::stol(l.substr(0, 6), nullptr, 16) * 8 + (l[7] - '0');
    EXPECT_GT(key, last) << l;
    last = key;
    n++;
  }
  EXPECT_GT(n, 0);
}

TEST_F(Program, TraceAndBenchWriteCoverage) {
  folders({"coverage"});
  RunResult r = run({"--trace", "100"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(like(r.out, "\nframe 0, # entries\ntraced 100 frames in #s\nwrote # coverage entries to ")) << r.out;
  std::vector<std::string> files = listDir(dir + "coverage");
  ASSERT_EQ(files.size(), 1u) << r.out;
  EXPECT_TRUE(numbered(files[0], "trace_bot_", ".txt")) << files[0];
  EXPECT_TRUE(has(r.out, "coverage entries to " + dir + "coverage/" + files[0] + "\n")) << r.out;
  checkCoverage(dir + "coverage/" + files[0]);

  removeTree(dir + "coverage/");
  folders({"coverage"});
  r = run({"--bench", "100"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(has(r.out, "100 frames in ")) << r.out;
  files = listDir(dir + "coverage");
  ASSERT_EQ(files.size(), 1u) << r.out;
  EXPECT_TRUE(numbered(files[0], "bench_", ".txt")) << files[0];
  checkCoverage(dir + "coverage/" + files[0]);

  // Without the folder: no file, and not a word of one.
  removeTree(dir + "coverage/");
  for (const char* mode : {"--bench", "--trace"}) {
    r = run({mode, "100"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(has(r.out, "100 frames in ")) << r.out;
    EXPECT_FALSE(has(r.out, "coverage/")) << r.out;
  }
  EXPECT_FALSE(exists(dir + "coverage"));
}

struct Wav {
  uint32_t rate = 0, frames = 0;
  size_t size = 0;
  bool valid = false;
};

Wav readWav(const std::string& path) {
  std::vector<uint8_t> b = readFile(path);
  Wav w;
  w.size = b.size();
  if (b.size() < 44) return w;
  auto u32 = [&](int o) { return (uint32_t)(b[o] | b[o + 1] << 8 | b[o + 2] << 16 | (uint32_t)b[o + 3] << 24); };
  auto u16 = [&](int o) { return (uint32_t)(b[o] | b[o + 1] << 8); };
  w.rate = u32(24);
  w.frames = u32(40) / 4;
  w.valid = !memcmp(b.data(), "RIFF", 4) && !memcmp(&b[8], "WAVEfmt ", 8) && !memcmp(&b[36], "data", 4) &&
            u32(4) == 36 + u32(40) && u32(16) == 16 && u16(20) == 1 && u16(22) == 2 && u32(28) == 4 * w.rate &&
            u16(32) == 4 && u16(34) == 16 && b.size() == 44 + u32(40);
  return w;
}

TEST_F(Program, WavWritesThreeFiles) {
  folders({"build"});
  RunResult r = run({"--wav", "120"});
  EXPECT_EQ(r.code, 0) << r.out;
  Wav old = readWav(dir + "build/audio_old.wav"), fresh = readWav(dir + "build/audio_new.wav"),
      raw = readWav(dir + "build/audio_raw.wav");
  EXPECT_TRUE(old.valid && fresh.valid && raw.valid);
  EXPECT_EQ(old.rate, 48000u);
  EXPECT_EQ(fresh.rate, 48000u);
  EXPECT_EQ(raw.rate, 32040u);
  EXPECT_EQ(old.frames, 800u * 120);
  EXPECT_NEAR(raw.frames / 120.0, 534, 10);
  EXPECT_NEAR(fresh.frames / 120.0, 800, 15);
  EXPECT_TRUE(has(r.out, "wrote " + dir + "build/audio_old.wav (96000 samples) and " + dir + "build/audio_new.wav (" +
                             std::to_string(fresh.frames) + " samples, "))
      << r.out;
  // The sound program plays: the raw file is not silent.
  std::vector<uint8_t> b = readFile(dir + "build/audio_raw.wav");
  EXPECT_GT(std::count_if(b.begin() + 44, b.end(), [](uint8_t v) { return v != 0; }), 1000);

  // N = 0: empty files and no division by zero.
  r = run({"--wav", "0"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(has(r.out, "0 video frames in 0 runFrame calls; per video frame: 0.0 master cycles")) << r.out;
  EXPECT_TRUE(has(r.out, "(0 samples, 0.00 per frame)\n")) << r.out;
  for (const char* f : {"build/audio_old.wav", "build/audio_new.wav", "build/audio_raw.wav"}) {
    Wav w = readWav(dir + f);
    EXPECT_TRUE(w.valid) << f;
    EXPECT_EQ(w.frames, 0u) << f;
  }
}

TEST_F(Program, WavWithoutBuildFolder) {
  RunResult r = run({"--wav", "10"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(has(r.out, "can't write wav files\n")) << r.out;
}

// The program makes no dump folder: shots that find none are said, once a folder, and the mode
// fails; with the folder they are written.
TEST_F(Program, ShotsWithoutTheirFolderAreSaid) {
  struct Row {
    std::vector<std::string> args;
    std::vector<std::string> shots;  // the first shot of each folder
  } rows[] = {
      {{"--sprites", "661"}, {"build/shots_full/f000600.bmp", "build/shots_obj/f000600.bmp"}},
      {{"--bench", "1201", "--shots"}, {"build/shots_run/f000000.bmp"}},
      {{"--trace", "601", "--shots"}, {"build/shots_run/f000000.bmp"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.args[0]);
    RunResult run1 = run(r.args);
    EXPECT_EQ(run1.code, 1) << run1.out;
    for (const std::string& shot : r.shots) {
      std::string folder = shot.substr(0, shot.rfind('/') + 1);
      EXPECT_EQ(count(run1.out, "can't write " + dir + folder), 1) << run1.out;
      EXPECT_TRUE(has(run1.out, "can't write " + dir + shot + ": No such file or directory\n")) << run1.out;
    }
  }
  folders({"build", "build/shots_run"});
  RunResult r = run({"--bench", "1", "--shots"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_FALSE(has(r.out, "can't write")) << r.out;
  EXPECT_TRUE(exists(dir + "build/shots_run/f000000.bmp"));
}

TEST_F(Program, SpritesShots) {
  folders({"build", "build/shots_full", "build/shots_obj"});
  RunResult r = run({"--sprites", "601"});
  EXPECT_EQ(r.code, 0) << r.out;
  SDL_Surface* full = SDL_LoadBMP((dir + "build/shots_full/f000600.bmp").c_str());
  SDL_Surface* obj = SDL_LoadBMP((dir + "build/shots_obj/f000600.bmp").c_str());
  ASSERT_TRUE(full && obj);
  EXPECT_EQ(obj->w, 512);
  EXPECT_EQ(obj->h, 480);
  // With the default layer mask only the sprites remain, on magenta.
  SDL_Surface* o = SDL_ConvertSurfaceFormat(obj, SDL_PIXELFORMAT_RGB888, 0);
  uint32_t corner = ((uint32_t*)((uint8_t*)o->pixels + 40 * o->pitch))[8];
  uint8_t cr, cg, cb;
  SDL_GetRGB(corner, o->format, &cr, &cg, &cb);
  EXPECT_GT(cr, 200);
  EXPECT_LT(cg, 40);
  EXPECT_GT(cb, 200);
  std::set<uint32_t> colours;
  for (int y = 0; y < o->h; y++) {
    for (int x = 0; x < o->w; x++) colours.insert(((uint32_t*)((uint8_t*)o->pixels + y * o->pitch))[x]);
  }
  EXPECT_LE(colours.size(), 3u);  // magenta, the rings, and black outside the picture
  SDL_FreeSurface(o);
  SDL_FreeSurface(full);
  SDL_FreeSurface(obj);
}

}  // namespace
