#pragma once

#include "logs/log_format.h"
#include "problem.h"

#include <spdlog/details/log_msg.h>
#include <spdlog/logger.h>

#include <memory>
#include <string>

class LoggerHandler;

constexpr char LOGGER_NAME[] = "tolvik";

// Sets up the named logger "tolvik" once per process: the console handler on
// standard error first, then the window handler, both at INFO; the logger itself
// passes everything. Safe to call again; later calls change nothing.
void setup_logging();

// The named logger; sets it up on first use, so no caller ever gets a null logger.
// Every message for the user goes through it, by way of the functions below:
// the program logs with them alone, so that no text is ever taken for a format.
spdlog::logger &tolvik_logger();

// One message at INFO, WARNING or ERROR. The text goes in as the argument, never
// as the format, so braces in a file name or a port stay as they are.
void log_info(const QString &text);
void log_warning(const QString &text);
void log_error(const QString &text);
// The problem's message at its level.
void log_problem(const Problem &problem);

// The window handler; start-up connects the log view to it with add_slot.
LoggerHandler &tolvik_handler();

// From now on, every line on standard error names tag before its message:
// "asctime LEVEL - [tag] message", so that the lines of several processes
// mixed in one stream can be told apart (tolvik-cli tags them with its port).
// The window handler's records stay as they are. An empty tag removes it.
void set_console_tag(const QString &tag);
