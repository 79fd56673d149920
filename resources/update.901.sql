-- Databases of versions before 901 have no feedback table: create it in its current form.
CREATE TABLE IF NOT EXISTS feedback (feedback_id LONG PRIMARY KEY,create_date TEXT,reply_date TEXT,content TEXT,reply TEXT);
