-- The tables of the shared record of units, as the program creates them when missing. An
-- administrator may run this once (psql -f) and give the stations only INSERT and SELECT.
-- No semicolon in a comment: the program sends the statements one by one.
CREATE TABLE IF NOT EXISTS k7_schema (version integer NOT NULL);
CREATE TABLE IF NOT EXISTS k7_units (
    unit_id uuid PRIMARY KEY,
    time timestamptz NOT NULL,
    day date NOT NULL, -- the station's local date, as its journal wrote it
    command text NOT NULL,
    port text,
    device text,
    unit integer,
    result text NOT NULL,
    failure text,
    address integer,
    before_sha256 text,
    image_sha256 text,
    backup text,
    seconds double precision,
    station text,
    operator text,
    serial text,
    written integer,
    before_image bytea,
    received timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX IF NOT EXISTS k7_units_day ON k7_units (day);
-- Covers what the report reads per serial, so that it never visits the table for it.
CREATE INDEX IF NOT EXISTS k7_units_serial ON k7_units (serial) INCLUDE (day, command, time, result, station, port, operator);
-- The failure Paretos read only the few tries that failed.
CREATE INDEX IF NOT EXISTS k7_units_failures ON k7_units (day) INCLUDE (command, result, failure, address) WHERE result <> 'ok';
INSERT INTO k7_schema (version) SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM k7_schema);
