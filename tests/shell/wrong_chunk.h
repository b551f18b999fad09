#pragma once

// The work-RAM byte that the deliberately wrong chunk changes.
enum { wrongChunkMark = 0x1f00 };
