-- The least a bench needs on a production record on a PostgreSQL server: read
-- the record, take numbers from the counter, add rows and record their
-- outcomes. No DELETE, no TRUNCATE, no DDL, no other column; the record's
-- triggers refuse it moving the counter back or changing an outcome once
-- recorded. Run it as the record's owner, in the record's database, after
-- "tolvik-cli record URI --next-serial N" has created the record:
--
--   psql "postgresql://owner@records.example/line3" -f docs/bench-role.sql
--
-- It grants to the group role tolvik_bench; make each bench computer a login
-- role of its own in it (CREATE ROLE bench7 LOGIN IN ROLE tolvik_bench), so
-- that the server's log tells the benches apart and one can be shut out alone.

DO $$ BEGIN
    CREATE ROLE tolvik_bench NOLOGIN;
EXCEPTION WHEN duplicate_object THEN NULL;
END $$;

GRANT USAGE ON SCHEMA public TO tolvik_bench;
GRANT SELECT ON schema_version, counter, operations TO tolvik_bench;
GRANT UPDATE (next_serial) ON counter TO tolvik_bench;
GRANT INSERT (bench, port, operation, serial_number, hardware_version, firmware_size,
              firmware_sha256, outcome, station_run) ON operations TO tolvik_bench;
GRANT UPDATE (outcome, result_code) ON operations TO tolvik_bench;
