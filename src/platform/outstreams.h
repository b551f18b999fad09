// The program's streams in the writer's hands: the C library's stdout and stderr (printf,
// puts, perror and the library messages that print through them), std::cout, std::cerr and
// std::clog hand what they print to out_put, at once: no stream holds a line of its own, and
// the writer holds each thread's line until its end, so a line printed by one call (puts, a
// printf, one << chain ended by std::endl) arrives whole whatever other threads print.
#pragma once

void out_takeStreams();
