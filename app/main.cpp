// Lumeda's program entry until the window program replaces it: the service
// demonstration on a simulated probe (app/Service_demo.h).
#include "app/Service_demo.h"
#include "transport/Lib_socket.h"

namespace {

// Sockets may be used from the first line of main on.
Tsocket_lib socketLibrary;

}  // namespace

int main() { return run_service_demo(); }
