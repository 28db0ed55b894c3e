#pragma once

// The scripts that tolvik_fake_worker plays (tests/station/fake_worker.cpp)
// in place of tolvik-cli worker: the lines that make its events, and whole
// jobs. $ID, $N and $PORT are the fake worker's own: the job's id, its
// number from 1, the port.

#include <QString>

namespace worker_script {

inline const QString READY = R"(emit {"event":"ready","port":"$PORT"})";

inline QString accepted_and_started()
{
    return R"(emit {"event":"accepted","id":"$ID"}
emit {"event":"started","id":"$ID","row":$N,"serial_number":10004$N,"port":"/dev/ttyUSB$N"})";
}

inline QString progress(double elapsed, const QString &left = "null")
{
    return QString(
               R"(emit {"event":"progress","id":"$ID","elapsed":%1,"percent":null,"seconds_left":%2,"estimate":true})")
        .arg(elapsed)
        .arg(left);
}

inline QString ended(const QString &outcome, int result_code, int exit_status,
                     const QString &reason = "", const QString &hint = "")
{
    return QString(
               R"(emit {"event":"ended","id":"$ID","outcome":"%1","result_code":%2,"serial_number":10004$N,"seconds":2.5,"exit_status":%3,"reason":"%4","port_hint":"%5"})")
        .arg(outcome)
        .arg(result_code)
        .arg(exit_status)
        .arg(reason, hint);
}

// A job that writes its device in about ms.
inline QString written_job(int ms = 50)
{
    return "job\n" + accepted_and_started() + "\n" + progress(1.0, "1.5") + "\nsleep "
        + QString::number(ms) + "\n" + ended("written", 0, 0);
}

inline QString failed_job()
{
    return "job\n" + accepted_and_started() + "\n"
        + ended("failed", -3, 1, "Fail (result code -3)",
                "WARNING: /dev/ttyUSB1 is held by another program");
}

} // namespace worker_script
