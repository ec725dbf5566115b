// lumeda-cli production-test: one production test of a radio probe on the
// test bench, from the command line.
//
//   lumeda-cli production-test SERIAL --dut PORT --board PORT --meter PORT
//       --receiver PORT [--sub-variant N] [--bench-settings FILE]
//       [--transactions DIR] [--verbose N] [--quiet]
//   lumeda-cli production-test SERIAL --simulate [--fault NAME]... [--real-time]
//       [--sub-variant N] [--transactions DIR] [--verbose N] [--quiet]
//   lumeda-cli production-test --help   (app/Cli_help.h)
//
// The bench's four links: the DUT, the bench board, the multimeter and the
// RF receiver. --bench-settings reads their ports from a bench settings file
// (DUT_PORT, BRISEL_PORT, METER_PORT, RECEIVER_PORT); a port option given as
// well takes precedence. A port is named as --port names it (app/Cli_ports.h:
// a COM name, a device path or a USB adapter's serial number). --sub-variant chooses the product (0 by default:
// the tests every product has, no action record; 1..5 the products of the
// bench, see Tproduction_sequence::product). --transactions gives the folder
// of the transaction records (the program's default otherwise). --verbose is
// the master's "verbose" setting (1 by default).
//
// --simulate runs the test against the substitute bench (sim/Bench_sim.h) in
// this process, on simulated lines named by the port options (their
// defaults otherwise), with each --fault NAME switched on. The substitute
// bench runs on the program's virtual clock, so a whole test takes a moment;
// with --real-time it runs at the bench's own pace.
//
// Output: every log line of the run is the trace, on stderr (with --quiet
// only its error lines), and in the daily log under "log" in the working
// directory. The results on stdout, also logged: every TESTER_* field of the
// display as "NAME = text", then the final line: "Done with no error",
// "Done with error 0x<bits>", or, when the test ended without a verdict (a
// link that stopped answering), "ERROR : the test ended without a verdict".
//
// Exit code: 0 the DUT passed; 1 it failed, the test ended without a
// verdict, or the bench could not be opened; 2 a refused serial number (its
// check digit is wrong; nothing is sent) or bad arguments (one line on
// stderr); 3 interrupted (SIGINT or SIGTERM): the test is abandoned.
#pragma once

int cli_production_test(int argc, char** argv);
