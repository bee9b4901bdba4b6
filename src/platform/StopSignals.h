// The operating system's own ways of asking this process alone to stop (on Linux SIGTERM and
// SIGINT; on Windows the console's Ctrl+C, Ctrl+Break and close, which reach quintar.exe only
// when it runs with a console, as it is a windowless GUI program), handled in the same
// orderly way as the named stop event: the main loop looks at StopSignalled() every pass.
// Installing them also keeps a page that vanishes mid-write from ending the process (SIGPIPE
// is ignored; Windows has no such signal).
#pragma once

namespace platform {

void InstallStopSignals();
bool StopSignalled();

}  // namespace platform
