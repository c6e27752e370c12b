CREATE TABLE schema_info (
  version INTEGER NOT NULL
);
CREATE TABLE project_metadata (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  created_at TEXT NOT NULL,
  modified_at TEXT NOT NULL,
  width INTEGER NOT NULL,
  height INTEGER NOT NULL,
  frame_rate_num INTEGER NOT NULL,
  frame_rate_den INTEGER NOT NULL,
  aspect_ratio TEXT NOT NULL,
  background_color TEXT NOT NULL,
  duration_us INTEGER NOT NULL DEFAULT 0,
  thumbnail_path TEXT,
  schema_version INTEGER NOT NULL
);
CREATE TABLE sequences (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  width INTEGER NOT NULL,
  height INTEGER NOT NULL,
  frame_rate_num INTEGER NOT NULL,
  frame_rate_den INTEGER NOT NULL,
  duration_us INTEGER NOT NULL,
  background_color TEXT NOT NULL
);
CREATE TABLE tracks (
  id TEXT PRIMARY KEY,
  sequence_id TEXT NOT NULL,
  name TEXT NOT NULL,
  kind TEXT NOT NULL,
  sort_index INTEGER NOT NULL,
  locked INTEGER NOT NULL,
  muted INTEGER NOT NULL,
  visible INTEGER NOT NULL,
  height INTEGER NOT NULL,
  FOREIGN KEY(sequence_id) REFERENCES sequences(id) ON DELETE CASCADE
);
CREATE TABLE media_items (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  source_path TEXT NOT NULL,
  kind TEXT NOT NULL,
  duration_us INTEGER NOT NULL,
  width INTEGER,
  height INTEGER,
  frame_rate TEXT,
  codec TEXT,
  audio_channels INTEGER,
  thumbnail_path TEXT,
  waveform_path TEXT,
  missing INTEGER NOT NULL,
  created_at TEXT NOT NULL
);
CREATE TABLE clips (
  id TEXT PRIMARY KEY,
  sequence_id TEXT NOT NULL,
  track_id TEXT NOT NULL,
  media_id TEXT,
  name TEXT NOT NULL,
  kind TEXT NOT NULL,
  start_us INTEGER NOT NULL,
  duration_us INTEGER NOT NULL,
  source_in_us INTEGER NOT NULL,
  source_duration_us INTEGER NOT NULL,
  enabled INTEGER NOT NULL,
  linked_clip_id TEXT,
  properties_json TEXT NOT NULL,
  FOREIGN KEY(sequence_id) REFERENCES sequences(id) ON DELETE CASCADE,
  FOREIGN KEY(track_id) REFERENCES tracks(id) ON DELETE CASCADE,
  FOREIGN KEY(media_id) REFERENCES media_items(id) ON DELETE SET NULL
);
CREATE TABLE markers (
  id TEXT PRIMARY KEY,
  sequence_id TEXT NOT NULL,
  time_us INTEGER NOT NULL,
  name TEXT NOT NULL,
  color TEXT NOT NULL,
  FOREIGN KEY(sequence_id) REFERENCES sequences(id) ON DELETE CASCADE
);
CREATE TABLE project_settings (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  settings_json TEXT NOT NULL
);
