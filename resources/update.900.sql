-- Databases of versions before 900 have no user table: create it in its current form.
CREATE TABLE IF NOT EXISTS user (user_id TEXT PRIMARY KEY,user_name TEXT,user_icon INTEGER,gender TEXT,signature TEXT,avatar_path TEXT);
