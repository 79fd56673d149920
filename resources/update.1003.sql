-- Versions before 1003 stored an empty text for "no custom avatar", which is NULL now.
UPDATE user SET avatar_path = NULL WHERE avatar_path = '';
