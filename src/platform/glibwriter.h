// GLib's messages on the program's streams, formatted as GLib's own writer puts them (its
// dropping of debug messages, the journal, the format, the fatal levels): that writer takes
// only a stream with a descriptor, and looks at 1 and 2 for the journal and for colours, which
// the writer may have taken over. A fatal message drains before GLib ends the process.
#pragma once

void out_takeGLibMessages();
