// What a program that a library starts gets. posix_spawn() and posix_spawnp() start it with the
// quit signals as the program was given them (quit_maskForAProgram), where the caller sets no
// mask of its own, and system() starts its shell through posix_spawn() so (the C library's own
// does not come there). Its standard output and error are the program's descriptors as they
// are, the writer's pipe where the writer took them over: its lines come after those printed
// before its start, each whole as its writes are, while the program runs. isatty() on a
// descriptor the writer took over tells of the output itself. These are the C library's names,
// defined here in its place; the C library's own functions do the work.
#pragma once
