// ProductionRecord::open, apart from the rest of production_record.cpp: it
// alone needs the two back ends, which in turn build on production_record.h,
// so that no two files include each other.

#include "record/production_record.h"
#include "record/server/server_location.h"
#include "record/server/server_record.h"
#include "record/sqlite/sqlite_record.h"

std::unique_ptr<ProductionRecord> ProductionRecord::open(const QString &location, OpenMode mode,
                                                         Problem *problem)
{
    if (is_server_location(location))
        return ServerRecord::open(location, mode, problem);
    return SqliteRecord::open(location, mode, problem);
}

std::unique_ptr<ProductionRecord> ProductionRecord::open_to_read(const QString &location,
                                                                 Problem *problem)
{
    if (is_server_location(location))
        return ServerRecord::open(location, OpenMode::MustExist, problem);
    return SqliteRecord::open_to_read(location, problem);
}

std::unique_ptr<ProductionRecord> ProductionRecord::open_for_devices(const QString &location,
                                                                     Problem *problem)
{
    if (is_server_location(location))
        return ServerRecord::open(location, OpenMode::MustExist, problem);
    return SqliteRecord::open(location, OpenMode::MustExist, problem, true);
}
