#include "logs/logger.h"

#include "logs/log_format.h"
#include "logs/logger_handler.h"
#include "platform/platform.h"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace {

struct Logging
{
    std::shared_ptr<spdlog::sinks::stderr_sink_mt> stream_handler;
    std::shared_ptr<LoggerHandler> window_handler;
    std::shared_ptr<spdlog::logger> logger;

    Logging()
    {
        // The console line ends as the system's text lines do, and the sink
        // flushes after every record so that each line shows at once.
        stream_handler = std::make_shared<spdlog::sinks::stderr_sink_mt>();
        stream_handler->set_formatter(make_formatter(LOG_PATTERN, console_line_end(system_name())));
        stream_handler->set_level(spdlog::level::info);

        window_handler = std::make_shared<LoggerHandler>();
        window_handler->set_formatter(make_formatter(LOG_PATTERN, ""));
        window_handler->set_level(spdlog::level::info);

        logger = std::make_shared<spdlog::logger>(
            LOGGER_NAME, spdlog::sinks_init_list {stream_handler, window_handler});
        logger->set_level(spdlog::level::debug);
        // spdlog loggers have no ancestors, so nothing propagates anywhere else.
        spdlog::register_logger(logger);
    }
};

Logging &logging()
{
    // Thread-safe one-time initialisation; lives until the process ends.
    static Logging *instance = new Logging;
    return *instance;
}

} // namespace

void setup_logging()
{
    logging();
}

spdlog::logger &tolvik_logger()
{
    return *logging().logger;
}

LoggerHandler &tolvik_handler()
{
    return *logging().window_handler;
}

void set_console_tag(const QString &tag)
{
    // The tag is the user's text: a line break in it must not forge a line.
    QString text = tag;
    for (QChar &c : text) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Separator_Line
            || c.category() == QChar::Separator_Paragraph)
            c = QLatin1Char('?');
    }
    logging().stream_handler->set_formatter(
        make_formatter(LOG_PATTERN, console_line_end(system_name()), text.toStdString()));
}

void log_info(const QString &text)
{
    tolvik_logger().info("{}", text.toStdString());
}

void log_warning(const QString &text)
{
    tolvik_logger().warn("{}", text.toStdString());
}

void log_error(const QString &text)
{
    tolvik_logger().error("{}", text.toStdString());
}

void log_problem(const Problem &problem)
{
    if (problem.level == Problem::Level::Warning)
        log_warning(problem.message);
    else
        log_error(problem.message);
}
