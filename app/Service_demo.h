// The service demonstration of `lumeda --demo`: a short service session on
// a probe simulated in this process (a substitute probe on a simulated serial
// cable), without any window: connect, read the status, read the EEPROM
// back and show its rendered document, download and decode its flash (a few
// kilobytes), disconnect. Every log line is shown on the console (stdout).
// The files go where the program's default setup puts them (the data
// folders under the home folder).
//
// Start-up and end are the program's: the daily log in "log" under the
// working directory, the random generator seeded from the system's random
// source, the master's one-second clock started as the loop's first action;
// at the end the link is closed, the transports get a second to finish and
// the log is closed.
#pragma once

// Runs the demonstration with the program's master on a real-time loop of
// its own. Returns the exit code: 0 when every step succeeded, 1 otherwise.
int run_service_demo();
