#pragma once

// tolvik-cli: the device operations for scripted production benches, one
// process per port, with the production record of every device written.
//
//   tolvik-cli ports [--json]
//   tolvik-cli firmware --port PORT FILE [--record RECORD] [--json]
//   tolvik-cli key --port PORT (--key-file F | --key-stdin) [--record RECORD] [--json]
//   tolvik-cli ident --port PORT (--key-file F | --key-stdin) --hw-version X.Y.Z
//                    (--serial N [--record RECORD] | --serial-from RECORD) [--json]
//   tolvik-cli record RECORD [--station-run ID] [--csv | --json]
//   tolvik-cli record RECORD --next-serial N
//   tolvik-cli resolve RECORD [--row ID (--written | --failed)]
//   tolvik-cli worker --port PORT --record RECORD    (docs/station.md)
//   tolvik-cli station check FILE
//
// Log lines go to standard error in the window's format, with the port before
// the message; listings, ident's "PORT SERIAL" and --json's lines go to
// standard output (docs/tolvik-cli.md). Returns the exit status
// (cli/exit_status.h).
int run_tolvik_cli(int argc, char **argv);
