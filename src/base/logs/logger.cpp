#include "logs/logger.h"

#include "logs/logger_handler.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace {

class LevelNameFlag : public spdlog::custom_flag_formatter
{
public:
    void format(const spdlog::details::log_msg &msg, const std::tm &,
                spdlog::memory_buf_t &dest) override
    {
        const std::string_view name = level_name(msg.level);
        dest.append(name.data(), name.data() + name.size());
    }

    std::unique_ptr<custom_flag_formatter> clone() const override
    {
        return std::make_unique<LevelNameFlag>();
    }
};

std::unique_ptr<spdlog::formatter> make_formatter(const std::string &pattern,
                                                  const std::string &eol)
{
    auto formatter =
        std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local, eol);
    formatter->add_flag<LevelNameFlag>('*').set_pattern(pattern);
    return formatter;
}

struct Logging
{
    std::shared_ptr<spdlog::sinks::stderr_sink_mt> stream_handler;
    std::shared_ptr<LoggerHandler> window_handler;
    std::shared_ptr<spdlog::logger> logger;

    Logging()
    {
        // The console line always ends in a line feed, and the sink flushes
        // after every record so that each line shows at once.
        stream_handler = std::make_shared<spdlog::sinks::stderr_sink_mt>();
        stream_handler->set_formatter(make_formatter(LOG_PATTERN, "\n"));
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

const char *level_name(spdlog::level::level_enum level)
{
    switch (level) {
    case spdlog::level::trace:
        return "TRACE";
    case spdlog::level::debug:
        return "DEBUG";
    case spdlog::level::info:
        return "INFO";
    case spdlog::level::warn:
        return "WARNING";
    case spdlog::level::err:
        return "ERROR";
    case spdlog::level::critical:
        return "CRITICAL";
    default:
        return "NOTSET";
    }
}

std::unique_ptr<spdlog::formatter> make_stamp_formatter()
{
    return make_formatter("%Y-%m-%d %H:%M:%S,%e", "");
}

LogRecord make_log_record(const spdlog::details::log_msg &msg, spdlog::formatter &stamp_formatter)
{
    spdlog::memory_buf_t stamp;
    stamp_formatter.format(msg, stamp);
    LogRecord record;
    record.level_name = QString::fromLatin1(level_name(msg.level));
    record.asctime = QString::fromUtf8(stamp.data(), static_cast<int>(stamp.size()));
    record.message = QString::fromUtf8(msg.payload.data(), static_cast<int>(msg.payload.size()));
    return record;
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
