-- The tables of the shared record of units, as the program creates them when missing or at
-- version 1. An administrator may run this once as one transaction (psql -1 -f) and give the
-- stations only INSERT and SELECT.
-- The program sends the statements one by one, split at each semicolon outside the function's
-- body: a comment has neither a semicolon nor a dollar quote.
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
CREATE INDEX IF NOT EXISTS k7_units_serial ON k7_units (serial);
-- The failure Paretos read only the few tries that failed.
CREATE INDEX IF NOT EXISTS k7_units_failures ON k7_units (day) INCLUDE (command, result, failure, address) WHERE result <> 'ok';
-- Version 2: tallies kept as rows arrive, so that a report over years of units reads the
-- tallies and the few serial numbers tried more than once, not every row.
-- No row comes in while the tallies are filled from the rows already there.
LOCK TABLE k7_units IN SHARE ROW EXCLUSIVE MODE;
-- Tries and OK tries per day and place, NULL stored as the empty text.
CREATE TABLE IF NOT EXISTS k7_tally (
    day date NOT NULL,
    command text NOT NULL,
    station text NOT NULL,
    port text NOT NULL,
    operator text NOT NULL,
    tries bigint NOT NULL,
    ok bigint NOT NULL,
    PRIMARY KEY (day, command, station, port, operator)
);
CREATE TABLE IF NOT EXISTS k7_serial_tries (serial text PRIMARY KEY, tries bigint NOT NULL);
-- Every try of a serial number tried more than once: the units a report looks at one by one.
CREATE TABLE IF NOT EXISTS k7_retest_tries (
    unit_id uuid PRIMARY KEY,
    serial text NOT NULL,
    time timestamptz NOT NULL,
    day date NOT NULL,
    command text NOT NULL,
    result text NOT NULL,
    station text,
    port text,
    operator text
);
CREATE INDEX IF NOT EXISTS k7_retest_tries_day ON k7_retest_tries (day);
-- Runs as its owner, so that stations with only INSERT on k7_units keep the tallies.
CREATE OR REPLACE FUNCTION k7_units_tally() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path FROM CURRENT AS $$
DECLARE
    retested text[];
BEGIN
    -- Keys in one order, so that two stations adding to the same rows wait rather than deadlock.
    INSERT INTO k7_tally AS t (day, command, station, port, operator, tries, ok)
    SELECT day, command, COALESCE(station, ''), COALESCE(port, ''), COALESCE(operator, ''),
           count(*), count(*) FILTER (WHERE result = 'ok')
    FROM new_units GROUP BY 1, 2, 3, 4, 5 ORDER BY 1, 2, 3, 4, 5
    ON CONFLICT (day, command, station, port, operator)
    DO UPDATE SET tries = t.tries + EXCLUDED.tries, ok = t.ok + EXCLUDED.ok;
    WITH counted AS (
        INSERT INTO k7_serial_tries AS s (serial, tries)
        SELECT serial, count(*) FROM new_units WHERE serial IS NOT NULL GROUP BY serial ORDER BY serial
        ON CONFLICT (serial) DO UPDATE SET tries = s.tries + EXCLUDED.tries
        RETURNING serial, tries)
    SELECT array_agg(serial) INTO retested FROM counted WHERE tries > 1;
    -- A statement of its own: it sees the earlier try that another station committed meanwhile.
    IF retested IS NOT NULL THEN
        INSERT INTO k7_retest_tries (unit_id, serial, time, day, command, result, station, port, operator)
        SELECT unit_id, serial, time, day, command, result, station, port, operator
        FROM k7_units WHERE serial = ANY (retested)
        ON CONFLICT (unit_id) DO NOTHING;
    END IF;
    RETURN NULL;
END
$$;
DROP TRIGGER IF EXISTS k7_units_tally ON k7_units;
CREATE TRIGGER k7_units_tally AFTER INSERT ON k7_units REFERENCING NEW TABLE AS new_units
FOR EACH STATEMENT EXECUTE FUNCTION k7_units_tally();
-- The rows already there, once: a table filled before has its rows and takes none again.
INSERT INTO k7_tally (day, command, station, port, operator, tries, ok)
SELECT day, command, COALESCE(station, ''), COALESCE(port, ''), COALESCE(operator, ''),
       count(*), count(*) FILTER (WHERE result = 'ok')
FROM k7_units GROUP BY 1, 2, 3, 4, 5
ON CONFLICT DO NOTHING;
INSERT INTO k7_serial_tries (serial, tries)
SELECT serial, count(*) FROM k7_units WHERE serial IS NOT NULL GROUP BY serial
ON CONFLICT DO NOTHING;
INSERT INTO k7_retest_tries (unit_id, serial, time, day, command, result, station, port, operator)
SELECT unit_id, serial, time, day, command, result, station, port, operator
FROM k7_units WHERE serial IN (SELECT serial FROM k7_serial_tries WHERE tries > 1)
ON CONFLICT DO NOTHING;
INSERT INTO k7_schema (version) SELECT 2 WHERE NOT EXISTS (SELECT 1 FROM k7_schema);
UPDATE k7_schema SET version = 2 WHERE version < 2;
