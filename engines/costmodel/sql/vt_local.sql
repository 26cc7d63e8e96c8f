-- The cost database of vt2bidui: schema and data. Loads into SQLite (tsbids-mkdata makes
-- Data/vt_local.db from it) and into PostgreSQL alike, for one central cost database.
-- Amounts are Canadian dollars; weights kilograms; distances kilometres.

CREATE TABLE vt_users (
  user_name VARCHAR(64) NOT NULL PRIMARY KEY,
  pw_hash VARCHAR(255) NOT NULL              -- argon2id, libsodium crypto_pwhash_str
);

-- Job logon keys: a logon checked against pw_hash leaves the digest of a single-use key for
-- the next part of the same job (engines/costmodel/LogonKey.h); never the key itself.
CREATE TABLE vt_logon_keys (
  key_hash VARCHAR(64) NOT NULL PRIMARY KEY, -- BLAKE2b of the key and what it is bound to
  user_name VARCHAR(64) NOT NULL,
  expires_at BIGINT NOT NULL                 -- seconds since 1970
);

CREATE TABLE vt_models (
  model_id INTEGER NOT NULL PRIMARY KEY,
  name VARCHAR(40) NOT NULL,
  kind CHAR(1) NOT NULL,                     -- H historical, M marginal, F future
  base_model INTEGER NOT NULL                -- the model whose unit costs it starts from
);

CREATE TABLE vt_components (
  code VARCHAR(8) NOT NULL PRIMARY KEY,
  seq INTEGER NOT NULL,
  name VARCHAR(80) NOT NULL,
  variable_share DOUBLE PRECISION NOT NULL   -- the part a marginal model carries
);

CREATE TABLE vt_unit_costs (
  model_id INTEGER NOT NULL,
  component VARCHAR(8) NOT NULL,
  lane VARCHAR(3) NOT NULL,                  -- DOM, TB, WW
  svc_mode CHAR(1) NOT NULL,                 -- A air, G ground
  per_shipment DOUBLE PRECISION NOT NULL,
  per_piece DOUBLE PRECISION NOT NULL,
  per_kg DOUBLE PRECISION NOT NULL,
  per_km DOUBLE PRECISION NOT NULL,
  PRIMARY KEY (model_id, component, lane, svc_mode)
);

CREATE TABLE vt_escalation (
  model_id INTEGER NOT NULL,
  component VARCHAR(8) NOT NULL,
  factor DOUBLE PRECISION NOT NULL,
  PRIMARY KEY (model_id, component)
);

CREATE TABLE vt_terminals (
  term_no CHAR(5) NOT NULL PRIMARY KEY,
  name VARCHAR(40) NOT NULL,
  country CHAR(2) NOT NULL,
  region CHAR(2) NOT NULL,
  latitude DOUBLE PRECISION NOT NULL,
  longitude DOUBLE PRECISION NOT NULL
);

CREATE TABLE vt_services (
  svc_abbr VARCHAR(8) NOT NULL PRIMARY KEY,
  svc_mode CHAR(1) NOT NULL,                 -- A flies, G goes by road
  name VARCHAR(40) NOT NULL
);

CREATE TABLE vt_accounts (
  account VARCHAR(20) NOT NULL PRIMARY KEY,
  name VARCHAR(60) NOT NULL,
  discount_pct DOUBLE PRECISION NOT NULL     -- net revenue = charge x (1 - discount_pct / 100)
);

CREATE TABLE vt_lanes (
  lane VARCHAR(3) NOT NULL PRIMARY KEY,
  default_km DOUBLE PRECISION NOT NULL       -- distance when a centre is not known (WW always)
);

CREATE TABLE vt_settings (
  setting VARCHAR(40) NOT NULL PRIMARY KEY,
  amount DOUBLE PRECISION NOT NULL
);

INSERT INTO vt_models VALUES (15341, 'Historical', 'H', 15341);
INSERT INTO vt_models VALUES (15347, 'Marginal', 'M', 15341);
INSERT INTO vt_models VALUES (15345, 'Future', 'F', 15341);

INSERT INTO vt_components VALUES ('brd', 1, 'Billing, rating and documentation', 0.3);
INSERT INTO vt_components VALUES ('bro', 2, 'Brokerage and customs clearance', 0.8);
INSERT INTO vt_components VALUES ('pd', 3, 'Delivery stop', 0.65);
INSERT INTO vt_components VALUES ('dl', 4, 'Delivery by weight (driver and vehicle time)', 0.7);
INSERT INTO vt_components VALUES ('noo', 5, 'Network overhead, origin', 0);
INSERT INTO vt_components VALUES ('nod', 6, 'Network overhead, destination', 0);
INSERT INTO vt_components VALUES ('nox', 7, 'Network overhead, border crossing', 0);
INSERT INTO vt_components VALUES ('o_other', 8, 'Other origin costs (claims, facilities)', 0.2);
INSERT INTO vt_components VALUES ('d_other', 9, 'Other destination costs (claims, facilities)', 0.2);
INSERT INTO vt_components VALUES ('dis', 10, 'Pick-up dispatch', 0.4);
INSERT INTO vt_components VALUES ('adv', 11, 'Sales and account management', 0);
INSERT INTO vt_components VALUES ('igs', 12, 'International gateway sort', 0.6);
INSERT INTO vt_components VALUES ('cgs', 13, 'Customs and gateway security screening', 0.5);
INSERT INTO vt_components VALUES ('iis', 14, 'International inbound services (delivery partner abroad)', 0.9);
INSERT INTO vt_components VALUES ('pu', 15, 'Pick-up: stop shared over the pick-up volume, and piece handling', 0.65);
INSERT INTO vt_components VALUES ('ls', 16, 'Loading and staging', 0.6);
INSERT INTO vt_components VALUES ('cso', 17, 'Centre sort, origin', 0.55);
INSERT INTO vt_components VALUES ('cst', 18, 'Hub sort, transit', 0.55);
INSERT INTO vt_components VALUES ('csd', 19, 'Centre sort, destination', 0.55);
INSERT INTO vt_components VALUES ('gfo', 20, 'Ground feeder, origin centre to hub', 0.75);
INSERT INTO vt_components VALUES ('gft', 21, 'Ground line haul', 0.8);
INSERT INTO vt_components VALUES ('gfd', 22, 'Ground feeder, hub to destination centre', 0.75);
INSERT INTO vt_components VALUES ('aro', 23, 'Air ramp handling, origin', 0.5);
INSERT INTO vt_components VALUES ('art', 24, 'Air ramp handling, transit', 0.5);
INSERT INTO vt_components VALUES ('ard', 25, 'Air ramp handling, destination', 0.5);
INSERT INTO vt_components VALUES ('afo', 26, 'Air feeder, origin centre to airport', 0.75);
INSERT INTO vt_components VALUES ('aft', 27, 'Air line haul', 0.85);
INSERT INTO vt_components VALUES ('afd', 28, 'Air feeder, airport to destination centre', 0.75);

INSERT INTO vt_escalation VALUES (15345, 'brd', 1.025);
INSERT INTO vt_escalation VALUES (15345, 'bro', 1.04);
INSERT INTO vt_escalation VALUES (15345, 'pd', 1.035);
INSERT INTO vt_escalation VALUES (15345, 'dl', 1.035);
INSERT INTO vt_escalation VALUES (15345, 'noo', 1.03);
INSERT INTO vt_escalation VALUES (15345, 'nod', 1.03);
INSERT INTO vt_escalation VALUES (15345, 'nox', 1.03);
INSERT INTO vt_escalation VALUES (15345, 'o_other', 1.02);
INSERT INTO vt_escalation VALUES (15345, 'd_other', 1.02);
INSERT INTO vt_escalation VALUES (15345, 'dis', 1.03);
INSERT INTO vt_escalation VALUES (15345, 'adv', 1.025);
INSERT INTO vt_escalation VALUES (15345, 'igs', 1.03);
INSERT INTO vt_escalation VALUES (15345, 'cgs', 1.05);
INSERT INTO vt_escalation VALUES (15345, 'iis', 1.06);
INSERT INTO vt_escalation VALUES (15345, 'pu', 1.035);
INSERT INTO vt_escalation VALUES (15345, 'ls', 1.03);
INSERT INTO vt_escalation VALUES (15345, 'cso', 1.03);
INSERT INTO vt_escalation VALUES (15345, 'cst', 1.03);
INSERT INTO vt_escalation VALUES (15345, 'csd', 1.03);
INSERT INTO vt_escalation VALUES (15345, 'gfo', 1.045);
INSERT INTO vt_escalation VALUES (15345, 'gft', 1.045);
INSERT INTO vt_escalation VALUES (15345, 'gfd', 1.045);
INSERT INTO vt_escalation VALUES (15345, 'aro', 1.04);
INSERT INTO vt_escalation VALUES (15345, 'art', 1.04);
INSERT INTO vt_escalation VALUES (15345, 'ard', 1.04);
INSERT INTO vt_escalation VALUES (15345, 'afo', 1.05);
INSERT INTO vt_escalation VALUES (15345, 'aft', 1.08);
INSERT INTO vt_escalation VALUES (15345, 'afd', 1.05);

INSERT INTO vt_unit_costs VALUES (15341, 'brd', 'DOM', 'A', 0.6, 0, 0, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'brd', 'DOM', 'G', 0.6, 0, 0, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'brd', 'TB', 'A', 1.4, 0, 0, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'brd', 'TB', 'G', 1.4, 0, 0, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'brd', 'WW', 'A', 2.2, 0, 0, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'brd', 'WW', 'G', 2.2, 0, 0, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'bro', 'TB', 'A', 2.5, 0.6, 0.25, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'bro', 'TB', 'G', 2.5, 0.6, 0.25, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'bro', 'WW', 'A', 4.5, 0.9, 0.2, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'bro', 'WW', 'G', 4.5, 0.9, 0.2, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'pd', 'DOM', 'A', 3.6, 0.8, 0, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'pd', 'DOM', 'G', 3.6, 0.8, 0, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'pd', 'TB', 'A', 4, 0.8, 0, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'pd', 'TB', 'G', 4, 0.8, 0, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'pd', 'WW', 'A', 4.4, 0.8, 0, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'pd', 'WW', 'G', 4.4, 0.8, 0, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'dl', 'DOM', 'A', 0, 0, 0.35, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'dl', 'DOM', 'G', 0, 0, 0.35, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'dl', 'TB', 'A', 0, 0, 0.35, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'dl', 'TB', 'G', 0, 0, 0.35, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'dl', 'WW', 'A', 0, 0, 0.35, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'dl', 'WW', 'G', 0, 0, 0.35, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'noo', 'DOM', 'A', 0, 1.1, 0.3, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'noo', 'DOM', 'G', 0, 1.1, 0.3, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'noo', 'TB', 'A', 0, 1.1, 0.3, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'noo', 'TB', 'G', 0, 1.1, 0.3, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'noo', 'WW', 'A', 0, 1.1, 0.3, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'noo', 'WW', 'G', 0, 1.1, 0.3, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'nod', 'DOM', 'A', 0, 1, 0.3, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'nod', 'DOM', 'G', 0, 1, 0.3, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'nod', 'TB', 'A', 0, 1, 0.3, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'nod', 'TB', 'G', 0, 1, 0.3, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'nod', 'WW', 'A', 0, 1, 0.3, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'nod', 'WW', 'G', 0, 1, 0.3, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'nox', 'TB', 'A', 1.5, 0, 0.25, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'nox', 'TB', 'G', 1.5, 0, 0.25, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'nox', 'WW', 'A', 2.5, 0, 0.3, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'nox', 'WW', 'G', 2.5, 0, 0.3, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'o_other', 'DOM', 'A', 0.3, 0, 0.03, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'o_other', 'DOM', 'G', 0.3, 0, 0.03, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'o_other', 'TB', 'A', 0.3, 0, 0.03, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'o_other', 'TB', 'G', 0.3, 0, 0.03, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'o_other', 'WW', 'A', 0.3, 0, 0.03, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'o_other', 'WW', 'G', 0.3, 0, 0.03, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'd_other', 'DOM', 'A', 0.28, 0, 0, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'd_other', 'DOM', 'G', 0.28, 0, 0, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'd_other', 'TB', 'A', 0.28, 0, 0, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'd_other', 'TB', 'G', 0.28, 0, 0, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'd_other', 'WW', 'A', 0.28, 0, 0, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'd_other', 'WW', 'G', 0.28, 0, 0, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'dis', 'DOM', 'A', 0.4, 0, 0, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'dis', 'DOM', 'G', 0.4, 0, 0, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'dis', 'TB', 'A', 0.4, 0, 0, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'dis', 'TB', 'G', 0.4, 0, 0, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'dis', 'WW', 'A', 0.4, 0, 0, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'dis', 'WW', 'G', 0.4, 0, 0, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'adv', 'DOM', 'A', 0.7, 0, 0, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'adv', 'DOM', 'G', 0.7, 0, 0, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'adv', 'TB', 'A', 0.9, 0, 0, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'adv', 'TB', 'G', 0.9, 0, 0, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'adv', 'WW', 'A', 1.1, 0, 0, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'adv', 'WW', 'G', 1.1, 0, 0, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'igs', 'TB', 'A', 0, 0.5, 0.15, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'igs', 'TB', 'G', 0, 0.5, 0.15, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'igs', 'WW', 'A', 0, 1.1, 0.3, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'igs', 'WW', 'G', 0, 1.1, 0.3, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'cgs', 'TB', 'A', 0.6, 0.2, 0, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'cgs', 'TB', 'G', 0.6, 0.2, 0, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'cgs', 'WW', 'A', 1, 0.3, 0, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'cgs', 'WW', 'G', 1, 0.3, 0, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'iis', 'WW', 'A', 12, 0, 3.5, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'iis', 'WW', 'G', 12, 0, 3.5, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'pu', 'DOM', 'A', 14, 0.4, 0, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'pu', 'DOM', 'G', 14, 0.4, 0, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'pu', 'TB', 'A', 14, 0.4, 0, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'pu', 'TB', 'G', 14, 0.4, 0, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'pu', 'WW', 'A', 14, 0.4, 0, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'pu', 'WW', 'G', 14, 0.4, 0, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'ls', 'DOM', 'A', 0, 0.35, 0.08, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'ls', 'DOM', 'G', 0, 0.35, 0.08, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'ls', 'TB', 'A', 0, 0.35, 0.08, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'ls', 'TB', 'G', 0, 0.35, 0.08, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'ls', 'WW', 'A', 0, 0.35, 0.08, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'ls', 'WW', 'G', 0, 0.35, 0.08, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'cso', 'DOM', 'A', 0, 0.7, 0.12, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'cso', 'DOM', 'G', 0, 0.7, 0.12, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'cso', 'TB', 'A', 0, 0.7, 0.12, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'cso', 'TB', 'G', 0, 0.7, 0.12, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'cso', 'WW', 'A', 0, 0.7, 0.12, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'cso', 'WW', 'G', 0, 0.7, 0.12, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'cst', 'DOM', 'A', 0, 0.5, 0.1, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'cst', 'DOM', 'G', 0, 0.5, 0.1, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'cst', 'TB', 'A', 0, 0.5, 0.1, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'cst', 'TB', 'G', 0, 0.5, 0.1, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'cst', 'WW', 'A', 0, 0.5, 0.1, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'cst', 'WW', 'G', 0, 0.5, 0.1, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'csd', 'DOM', 'A', 0, 0.65, 0.12, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'csd', 'DOM', 'G', 0, 0.65, 0.12, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'csd', 'TB', 'A', 0, 0.65, 0.12, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'csd', 'TB', 'G', 0, 0.65, 0.12, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'csd', 'WW', 'A', 0, 0.65, 0.12, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'csd', 'WW', 'G', 0, 0.65, 0.12, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'gfo', 'DOM', 'G', 0.25, 0, 0.12, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'gfo', 'TB', 'G', 0.25, 0, 0.12, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'gfo', 'WW', 'G', 0.25, 0, 0.12, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'gft', 'DOM', 'G', 0, 0, 0.7, 0.0012);
INSERT INTO vt_unit_costs VALUES (15341, 'gft', 'TB', 'G', 0, 0, 0.85, 0.0012);
INSERT INTO vt_unit_costs VALUES (15341, 'gft', 'WW', 'G', 0, 0, 1.6, 0.0012);
INSERT INTO vt_unit_costs VALUES (15341, 'gfd', 'DOM', 'G', 0.25, 0, 0.12, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'gfd', 'TB', 'G', 0.25, 0, 0.12, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'gfd', 'WW', 'G', 0.25, 0, 0.12, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'aro', 'DOM', 'A', 0, 0.45, 0.25, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'aro', 'TB', 'A', 0, 0.45, 0.25, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'aro', 'WW', 'A', 0, 0.45, 0.25, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'art', 'DOM', 'A', 0, 0.3, 0.15, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'art', 'TB', 'A', 0, 0.3, 0.15, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'art', 'WW', 'A', 0, 0.3, 0.15, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'ard', 'DOM', 'A', 0, 0.4, 0.25, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'ard', 'TB', 'A', 0, 0.4, 0.25, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'ard', 'WW', 'A', 0, 0.4, 0.25, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'afo', 'DOM', 'A', 0.3, 0, 0.2, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'afo', 'TB', 'A', 0.3, 0, 0.2, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'afo', 'WW', 'A', 0.3, 0, 0.2, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'aft', 'DOM', 'A', 0, 0, 2.9, 0.0008);
INSERT INTO vt_unit_costs VALUES (15341, 'aft', 'TB', 'A', 0, 0, 3.6, 0.0008);
INSERT INTO vt_unit_costs VALUES (15341, 'aft', 'WW', 'A', 0, 0, 5.2, 0.0008);
INSERT INTO vt_unit_costs VALUES (15341, 'afd', 'DOM', 'A', 0.3, 0, 0.2, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'afd', 'TB', 'A', 0.3, 0, 0.2, 0);
INSERT INTO vt_unit_costs VALUES (15341, 'afd', 'WW', 'A', 0.3, 0, 0.2, 0);

INSERT INTO vt_terminals VALUES ('10010', 'St. John''s', 'CA', 'NL', 47.5615, -52.7126);
INSERT INTO vt_terminals VALUES ('10120', 'Halifax', 'CA', 'NS', 44.6488, -63.5752);
INSERT INTO vt_terminals VALUES ('10210', 'Moncton', 'CA', 'NB', 46.0878, -64.7782);
INSERT INTO vt_terminals VALUES ('10230', 'Saint John', 'CA', 'NB', 45.2733, -66.0633);
INSERT INTO vt_terminals VALUES ('10310', 'Charlottetown', 'CA', 'PE', 46.2382, -63.1311);
INSERT INTO vt_terminals VALUES ('20110', 'Quebec City', 'CA', 'QC', 46.8139, -71.2080);
INSERT INTO vt_terminals VALUES ('20210', 'Montreal', 'CA', 'QC', 45.5017, -73.5673);
INSERT INTO vt_terminals VALUES ('20260', 'Laval', 'CA', 'QC', 45.6066, -73.7124);
INSERT INTO vt_terminals VALUES ('20310', 'Sherbrooke', 'CA', 'QC', 45.4042, -71.8929);
INSERT INTO vt_terminals VALUES ('20410', 'Chicoutimi', 'CA', 'QC', 48.4280, -71.0686);
INSERT INTO vt_terminals VALUES ('30110', 'Ottawa', 'CA', 'ON', 45.4215, -75.6972);
INSERT INTO vt_terminals VALUES ('30210', 'Kingston', 'CA', 'ON', 44.2312, -76.4860);
INSERT INTO vt_terminals VALUES ('30310', 'Toronto', 'CA', 'ON', 43.6532, -79.3832);
INSERT INTO vt_terminals VALUES ('30320', 'Mississauga', 'CA', 'ON', 43.5890, -79.6441);
INSERT INTO vt_terminals VALUES ('30410', 'Hamilton', 'CA', 'ON', 43.2557, -79.8711);
INSERT INTO vt_terminals VALUES ('30510', 'London', 'CA', 'ON', 42.9849, -81.2453);
INSERT INTO vt_terminals VALUES ('30610', 'Windsor', 'CA', 'ON', 42.3149, -83.0364);
INSERT INTO vt_terminals VALUES ('30710', 'Sudbury', 'CA', 'ON', 46.4917, -80.9930);
INSERT INTO vt_terminals VALUES ('30810', 'Thunder Bay', 'CA', 'ON', 48.3809, -89.2477);
INSERT INTO vt_terminals VALUES ('40110', 'Winnipeg', 'CA', 'MB', 49.8951, -97.1384);
INSERT INTO vt_terminals VALUES ('40210', 'Regina', 'CA', 'SK', 50.4452, -104.6189);
INSERT INTO vt_terminals VALUES ('40310', 'Saskatoon', 'CA', 'SK', 52.1332, -106.6700);
INSERT INTO vt_terminals VALUES ('50110', 'Calgary', 'CA', 'AB', 51.0447, -114.0719);
INSERT INTO vt_terminals VALUES ('50210', 'Edmonton', 'CA', 'AB', 53.5461, -113.4938);
INSERT INTO vt_terminals VALUES ('50310', 'Lethbridge', 'CA', 'AB', 49.6935, -112.8418);
INSERT INTO vt_terminals VALUES ('60110', 'Vancouver', 'CA', 'BC', 49.2827, -123.1207);
INSERT INTO vt_terminals VALUES ('60210', 'Kelowna', 'CA', 'BC', 49.8880, -119.4960);
INSERT INTO vt_terminals VALUES ('60310', 'Prince George', 'CA', 'BC', 53.9171, -122.7497);
INSERT INTO vt_terminals VALUES ('60410', 'Victoria', 'CA', 'BC', 48.4284, -123.3656);
INSERT INTO vt_terminals VALUES ('70110', 'Whitehorse', 'CA', 'YT', 60.7212, -135.0568);
INSERT INTO vt_terminals VALUES ('70210', 'Yellowknife', 'CA', 'NT', 62.4540, -114.3718);
INSERT INTO vt_terminals VALUES ('80110', 'Buffalo', 'US', 'NY', 42.8864, -78.8784);
INSERT INTO vt_terminals VALUES ('80120', 'New York', 'US', 'NY', 40.7128, -74.0060);
INSERT INTO vt_terminals VALUES ('80130', 'Boston', 'US', 'MA', 42.3601, -71.0589);
INSERT INTO vt_terminals VALUES ('80140', 'Philadelphia', 'US', 'PA', 39.9526, -75.1652);
INSERT INTO vt_terminals VALUES ('80210', 'Detroit', 'US', 'MI', 42.3314, -83.0458);
INSERT INTO vt_terminals VALUES ('80220', 'Chicago', 'US', 'IL', 41.8781, -87.6298);
INSERT INTO vt_terminals VALUES ('80230', 'Minneapolis', 'US', 'MN', 44.9778, -93.2650);
INSERT INTO vt_terminals VALUES ('80310', 'Atlanta', 'US', 'GA', 33.7490, -84.3880);
INSERT INTO vt_terminals VALUES ('80320', 'Miami', 'US', 'FL', 25.7617, -80.1918);
INSERT INTO vt_terminals VALUES ('80330', 'Charlotte', 'US', 'NC', 35.2271, -80.8431);
INSERT INTO vt_terminals VALUES ('80410', 'Dallas', 'US', 'TX', 32.7767, -96.7970);
INSERT INTO vt_terminals VALUES ('80420', 'Houston', 'US', 'TX', 29.7604, -95.3698);
INSERT INTO vt_terminals VALUES ('80430', 'Kansas City', 'US', 'MO', 39.0997, -94.5786);
INSERT INTO vt_terminals VALUES ('80510', 'Denver', 'US', 'CO', 39.7392, -104.9903);
INSERT INTO vt_terminals VALUES ('80520', 'Phoenix', 'US', 'AZ', 33.4484, -112.0740);
INSERT INTO vt_terminals VALUES ('80610', 'Los Angeles', 'US', 'CA', 34.0522, -118.2437);
INSERT INTO vt_terminals VALUES ('80620', 'San Francisco', 'US', 'CA', 37.7749, -122.4194);
INSERT INTO vt_terminals VALUES ('80630', 'Seattle', 'US', 'WA', 47.6062, -122.3321);
INSERT INTO vt_terminals VALUES ('80710', 'Salt Lake City', 'US', 'UT', 40.7608, -111.8910);

INSERT INTO vt_services VALUES ('JQT', 'A', 'XQ Express');
INSERT INTO vt_services VALUES ('HTK', 'A', 'Two-Day Express');
INSERT INTO vt_services VALUES ('KPL', 'A', 'Express Pak');
INSERT INTO vt_services VALUES ('KPLZ', 'A', 'Express Pak single rate');
INSERT INTO vt_services VALUES ('BWQ', 'G', 'Ground (worldwide: Economy)');
INSERT INTO vt_services VALUES ('GRV', 'G', 'Ground Saver');
INSERT INTO vt_services VALUES ('GRVZ', 'G', 'Ground Saver single rate');

INSERT INTO vt_accounts VALUES ('7730145', 'Sample account of the demo bids', 28);
INSERT INTO vt_accounts VALUES ('1000001', 'Tier 1 contract', 35);
INSERT INTO vt_accounts VALUES ('1000002', 'Tier 2 contract', 20);

INSERT INTO vt_lanes VALUES ('DOM', 900);
INSERT INTO vt_lanes VALUES ('TB', 1400);
INSERT INTO vt_lanes VALUES ('WW', 7000);

INSERT INTO vt_settings VALUES ('circuity_air', 1);
INSERT INTO vt_settings VALUES ('circuity_ground', 1.2);
INSERT INTO vt_settings VALUES ('min_km', 15);
INSERT INTO vt_settings VALUES ('density_lb_ft3', 10);
INSERT INTO vt_settings VALUES ('letter_cube', 0.05);
