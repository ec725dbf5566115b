// lumeda-cli ports: the serial ports of the machine with their COM numbers,
// and the port names the device commands accept.
//
//   lumeda-cli ports [--json]
//
// One line per port on standard output, by COM number:
//   "COM1 /dev/ttyS0"
//   "COM2 /dev/ttyUSB0: FT232R USB UART, serial A50285BI (FTDI, USB 0403:6001)"
// (Tserial_port_info::summary after the COM name); with --json one object
// {"ports":[{"com":2,"name":"COM2","path":"/dev/ttyUSB0","tty":"ttyUSB0",
// "usb":true,"vendor_id":"0403","product_id":"6001","manufacturer":"FTDI",
// "product":"FT232R USB UART","serial":"A50285BI"}, ...]} where the USB
// members come only with "usb":true and a text the adapter does not give is
// left out. No port: no line, or {"ports":[]}.
//
// The ports are those of the process-wide enumerator (transport/Serial_enum.h):
// the environment variables LUMEDA_SYSFS_ROOT and LUMEDA_DEV_DIR point it at
// another sysfs tree and device folder (a test tree, a container).
//
// Exit code: 0, or 2 for an argument it does not take.
#pragma once

#include <cstddef>
#include <string>

class Tserial_enum;

int cli_ports(int argc, char** argv);

// The ports as the command prints them (plain lines or the JSON object).
std::string cli_ports_text(const Tserial_enum& ports, bool json);

// The port a --port value names. A COM name ("COM3", "\\.\COM3", any case)
// or a device path (starting with '/') is returned unchanged: the serial
// port resolves it when it opens. Any other text is the serial number of a
// USB adapter, matched exactly against the ports of the last enumerate():
// exactly one match gives that port's device path. Otherwise returns false
// with `error` saying why: no port has that serial number, or several do
// (their device paths listed).
bool cli_resolve_port(const Tserial_enum& ports, const std::string& name, std::string& path, std::string& error);

// The device link keeps a port name only when it is shorter than this.
constexpr size_t kCliLinkPortLimit = 32;

// The port name to give a device link for a --port value: the port
// cli_resolve_port finds; a device path that is too long for the link (a
// /dev/serial/by-id link) by the node it leads to when that one is short
// enough. Returns false with `error` saying why when the name is unknown,
// ambiguous, empty or still too long.
bool cli_link_port(const Tserial_enum& ports, const std::string& name, std::string& path, std::string& error);
