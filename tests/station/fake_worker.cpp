// A stand-in for `tolvik-cli worker` in the station window's tests: it plays
// a script of event lines instead of writing devices. Started as the worker
// is (worker --port PORT --record LOCATION), it reads PORT.script:
//
//     emit LINE     write LINE to standard output ($ID: the job's id, $N: the
//                   job's number from 1, $PORT: the port)
//     log TEXT      write TEXT to standard error
//     sleep MS      wait
//     crash         abort (a crash, SIGABRT)
//     hang          wait for ever
//     exit STATUS   exit
//     job           the lines after it answer the next job; the last block
//                   answers every job after it
//
// The lines before the first "job" run at start. Each job line read is
// appended to PORT.jobs, and the jobs count on from those already there (a
// worker started again goes on with the next block). At the end of input it
// exits 0.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Block = std::vector<std::string>;

std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

void run(const Block &block, const std::string &id, int number, const std::string &port)
{
    for (const std::string &line : block) {
        const std::size_t space = line.find(' ');
        const std::string word = line.substr(0, space);
        std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
        rest = replaced(replaced(replaced(rest, "$ID", id), "$N", std::to_string(number)), "$PORT",
                        port);
        if (word == "emit") {
            std::fputs((rest + "\n").c_str(), stdout);
            std::fflush(stdout);
        } else if (word == "log") {
            std::fputs((rest + "\n").c_str(), stderr);
            std::fflush(stderr);
        } else if (word == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(rest.c_str())));
        } else if (word == "crash") {
            std::abort();
        } else if (word == "hang") {
            for (;;)
                std::this_thread::sleep_for(std::chrono::hours(1));
        } else if (word == "exit") {
            std::exit(std::atoi(rest.c_str()));
        }
    }
}

int play(int argc, char **argv)
{
    std::string port;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--port")
            port = argv[i + 1];
    }
    std::ifstream script(port + ".script");
    if (!script) {
        std::fputs((R"({"event":"fatal","reason":"no script )" + port
                    + R"(.script","exit_status":4})"
                      "\n")
                       .c_str(),
                   stdout);
        return 4;
    }
    Block start;
    std::vector<Block> jobs;
    for (std::string line; std::getline(script, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        if (line == "job")
            jobs.emplace_back();
        else if (jobs.empty())
            start.push_back(line);
        else
            jobs.back().push_back(line);
    }
    run(start, "", 0, port);
    const std::regex id_pattern(R"re("id"\s*:\s*"([^"]*)")re");
    // Counted across restarts: a worker started again answers the next job
    // with the next block.
    int number = 0;
    {
        std::ifstream sent(port + ".jobs");
        for (std::string line; std::getline(sent, line);)
            ++number;
    }
    for (std::string line; std::getline(std::cin, line);) {
        std::ofstream(port + ".jobs", std::ios::app) << line << '\n';
        std::smatch match;
        const std::string id = std::regex_search(line, match, id_pattern) ? match[1].str() : "";
        ++number;
        if (!jobs.empty())
            run(jobs[std::min<std::size_t>(number, jobs.size()) - 1], id, number, port);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    try {
        return play(argc, argv);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "fake worker: %s\n", error.what());
        return 70;
    }
}
