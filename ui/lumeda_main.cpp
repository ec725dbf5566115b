// The program `lumeda`: Lumeda's window (ui/Program.h), or with --demo a
// service session on a simulated probe in the terminal.
#include "transport/Lib_socket.h"
#include "ui/Program.h"

namespace {

// Sockets may be used from the first line of main on.
Tsocket_lib socketLibrary;

}  // namespace

int main(int argc, char** argv) { return run_lumeda(argc, argv); }
