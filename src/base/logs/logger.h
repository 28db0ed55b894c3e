#pragma once

#include "logs/log_record.h"
#include "problem.h"

#include <spdlog/details/log_msg.h>
#include <spdlog/formatter.h>
#include <spdlog/logger.h>

#include <memory>
#include <string>

class LoggerHandler;

constexpr char LOGGER_NAME[] = "tolvik";

// The one pattern both handlers render with: "asctime LEVEL - message".
// %* is the upper-case level name ("WARNING", not spdlog's "warning").
constexpr char LOG_PATTERN[] = "%Y-%m-%d %H:%M:%S,%e %* - %v";

// Sets up the named logger "tolvik" once per process: the console handler on
// standard error first, then the window handler, both at INFO; the logger itself
// passes everything. Safe to call again; later calls change nothing.
void setup_logging();

// The named logger; sets it up on first use, so no caller ever gets a null logger.
// Every message for the user goes through it. Never pass user text as the format
// string: log("{}", text), or the one-argument form, which formats nothing.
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

// "INFO", "WARNING", "ERROR", "DEBUG", "CRITICAL", "TRACE".
const char *level_name(spdlog::level::level_enum level);

// Renders a record's time stamp with the same library code as the console
// line, so the two agree to the millisecond (truncated, local time). A
// formatter keeps state between calls: one thread at a time may use it.
std::unique_ptr<spdlog::formatter> make_stamp_formatter();

// The record that the window handler sends for msg, its time stamp rendered
// by stamp_formatter.
LogRecord make_log_record(const spdlog::details::log_msg &msg, spdlog::formatter &stamp_formatter);
