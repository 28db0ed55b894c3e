#include "logs/log_format.h"

#include "logs/log_text.h"

#include <spdlog/pattern_formatter.h>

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

// The message's tag as plain text, so that nothing in it is read as a flag.
class TagFlag : public spdlog::custom_flag_formatter
{
public:
    explicit TagFlag(std::string text) : _text(std::move(text)) { }

    void format(const spdlog::details::log_msg &, const std::tm &,
                spdlog::memory_buf_t &dest) override
    {
        dest.append(_text.data(), _text.data() + _text.size());
    }

    std::unique_ptr<custom_flag_formatter> clone() const override
    {
        return std::make_unique<TagFlag>(_text);
    }

private:
    std::string _text;
};

// The message with its control characters escaped (logs/log_text.h), the
// program's own continuation lines (LF and a tab) kept, and with crlf each of
// their line feeds made CR LF.
class EscapedMessageFlag : public spdlog::custom_flag_formatter
{
public:
    explicit EscapedMessageFlag(bool crlf) : _crlf(crlf) { }

    void format(const spdlog::details::log_msg &msg, const std::tm &,
                spdlog::memory_buf_t &dest) override
    {
        const std::string text = escaped_payload(msg);
        for (const char c : text) {
            if (c == '\n' && _crlf)
                dest.push_back('\r');
            dest.push_back(c);
        }
    }

    std::unique_ptr<custom_flag_formatter> clone() const override
    {
        return std::make_unique<EscapedMessageFlag>(_crlf);
    }

private:
    bool _crlf;
};

} // namespace

std::string escaped_payload(const spdlog::details::log_msg &msg)
{
    return escape_control_characters(std::string_view(msg.payload.data(), msg.payload.size()),
                                     true);
}

std::string console_line_end(const QString &system)
{
    return system == QLatin1String("windows") ? "\r\n" : "\n";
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

std::unique_ptr<spdlog::formatter> make_formatter(const std::string &pattern,
                                                  const std::string &eol, const std::string &tag)
{
    auto formatter =
        std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local, eol);
    formatter->add_flag<LevelNameFlag>('*');
    // "%v" is the message: written escaped, and the tag goes just before it.
    std::string full = pattern;
    const std::size_t message = full.rfind("%v");
    if (message != std::string::npos) {
        full.replace(message, 2, "%~");
        formatter->add_flag<EscapedMessageFlag>('~', eol == "\r\n");
    }
    if (!tag.empty() && message != std::string::npos) {
        full.insert(message, "%&");
        formatter->add_flag<TagFlag>('&', "[" + escape_control_characters(tag) + "] ");
    }
    formatter->set_pattern(full);
    return formatter;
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
    const std::string message = escaped_payload(msg);
    record.message = QString::fromUtf8(message.data(), static_cast<int>(message.size()));
    return record;
}
