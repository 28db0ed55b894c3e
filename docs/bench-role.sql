-- The least a bench needs on a production record on a PostgreSQL server: read
-- the record, take numbers from the counter, add rows and record their
-- outcomes. No DELETE, no TRUNCATE, no DDL, no temporary tables, no other
-- column; the record's triggers refuse it moving the counter back or ahead,
-- giving a number the counter has not handed out, settling another bench's
-- row or changing an outcome once recorded, and name the bench in its rows
-- by its login role. Run it as the record's owner, in the record's database,
-- after the server's administrator has made the role tolvik_bench and
-- "tolvik-cli record URI --next-serial N" (as the owner) the record
-- (docs/production-record.md, "Setting the server up"):
--
--   psql -v ON_ERROR_STOP=1 -f docs/bench-role.sql \
--       "postgresql://tolvik_owner@records.example/line3?sslmode=verify-full&sslrootcert=/etc/tolvik/records-ca.crt"
--
-- Each bench computer is a login role of its own in tolvik_bench (the
-- administrator's CREATE ROLE bench7 LOGIN IN ROLE tolvik_bench), so that the
-- rows and the server's log tell the benches apart and one can be shut out
-- alone.

\set ON_ERROR_STOP on

DO $$
BEGIN
    IF NOT EXISTS (SELECT FROM pg_catalog.pg_roles WHERE rolname = 'tolvik_bench') THEN
        RAISE EXCEPTION 'role tolvik_bench does not exist: the server''s administrator makes it first (CREATE ROLE tolvik_bench NOLOGIN)';
    END IF;
    -- A temporary table of a bench's own could stand in for a catalogue
    -- table; nothing of the record needs one.
    EXECUTE pg_catalog.format('REVOKE TEMPORARY ON DATABASE %I FROM PUBLIC',
                              pg_catalog.current_database());
    EXECUTE pg_catalog.format('GRANT CONNECT ON DATABASE %I TO tolvik_bench',
                              pg_catalog.current_database());
END $$;

REVOKE ALL ON schema_version, counter, operations FROM PUBLIC;
GRANT USAGE ON SCHEMA public TO tolvik_bench;
GRANT SELECT ON schema_version, counter, operations TO tolvik_bench;
GRANT UPDATE (next_serial) ON counter TO tolvik_bench;
GRANT INSERT (port, operation, serial_number, hardware_version, firmware_size,
              firmware_sha256, outcome, station_run) ON operations TO tolvik_bench;
GRANT UPDATE (outcome, result_code) ON operations TO tolvik_bench;
