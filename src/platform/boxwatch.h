// The process a message box waits for, ended on a quit signal.
#pragma once

// Runs show(ctx), a box that may wait for a process of its own (as SDL's box does on X11 and
// Wayland, forked by the thread that shows it); when a quit signal comes meanwhile, that
// process is ended, so that it returns. Its result.
int mp_showUntilQuit(int (*show)(void* ctx), void* ctx);
