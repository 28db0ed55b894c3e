#include "logs/logger_handler.h"

#include "logs/log_format.h"

LoggerHandler::LoggerHandler()
    : signaller(std::make_unique<Signaller>()), _stamp_formatter(make_stamp_formatter())
{
    qRegisterMetaType<LogRecord>();
}

void LoggerHandler::emit(const spdlog::details::log_msg &msg)
{
    Q_EMIT signaller->signal(make_log_record(msg, *_stamp_formatter));
}
