// @vitest-environment happy-dom
import { beforeEach, describe, expect, it, vi } from 'vitest';
import {
  addRecent,
  listEntryOf,
  loadFavourites,
  loadFavouriteSets,
  loadPreferences,
  loadRecents,
  loadResumePoint,
  NO_PLAYLIST,
  PREFS_KEY,
  readCachedPlaylists,
  readCachedStatus,
  readStored,
  saveResumePoint,
  setFavourite,
  updatePreferences,
  writeCachedPlaylists,
  writeCachedStatus,
  writeStored,
} from './storage';

const DEFAULTS = { language: null, liveFormat: 'm3u8', activePlaylistId: null, volume: 1, muted: false };

beforeEach(() => localStorage.clear());

describe('generic access', () => {
  it('falls back on absent or unparsable values and returns a stored null as null', () => {
    expect(readStored('k', 5)).toBe(5);
    localStorage.setItem('k', '{bad');
    expect(readStored('k', 5)).toBe(5);
    localStorage.setItem('k', 'null');
    expect(readStored('k', 5)).toBeNull();
  });

  it('ignores a failing write and keeps the previous value', () => {
    writeStored('k', 1);
    const full = vi.spyOn(localStorage, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    try {
      expect(() => writeStored('k', 2)).not.toThrow();
      expect(updatePreferences({ muted: true }).muted).toBe(true);
      expect(full).toHaveBeenCalledTimes(2);
    } finally {
      full.mockRestore();
    }
    expect(readStored('k', 0)).toBe(1);
  });
});

describe('preferences', () => {
  it('reads defaults from invalid JSON, and the next update repairs the record', () => {
    localStorage.setItem(PREFS_KEY, 'not json');
    expect(loadPreferences()).toEqual(DEFAULTS);
    expect(updatePreferences({ volume: 0.5 })).toEqual({ ...DEFAULTS, volume: 0.5 });
    expect(JSON.parse(localStorage.getItem(PREFS_KEY)!)).toEqual({ ...DEFAULTS, volume: 0.5 });
  });

  it('overrides defaults field by field, keeps unknown fields, ignores fields of the wrong type', () => {
    localStorage.setItem(PREFS_KEY, JSON.stringify({ liveFormat: 'ts', theme: 'dark', volume: 7, muted: 'yes' }));
    expect(loadPreferences()).toMatchObject({ ...DEFAULTS, liveFormat: 'ts' });
    updatePreferences({ language: 'de' });
    updatePreferences({ activePlaylistId: 42 });
    expect(JSON.parse(localStorage.getItem(PREFS_KEY)!)).toEqual({
      ...DEFAULTS,
      liveFormat: 'ts',
      theme: 'dark',
      language: 'de',
      activePlaylistId: 42,
    });
  });

  it('treats a stored array or number as no record', () => {
    localStorage.setItem(PREFS_KEY, '[1,2]');
    expect(loadPreferences()).toEqual(DEFAULTS);
  });
});

describe('favourites and recents', () => {
  it('toggles favourites, newest first, each id once', () => {
    expect(setFavourite(1, 'live', 'a', true)).toEqual(['a']);
    expect(setFavourite(1, 'live', 'b', true)).toEqual(['b', 'a']);
    expect(setFavourite(1, 'live', 'a', true)).toEqual(['a', 'b']);
    expect(setFavourite(1, 'live', 'b', false)).toEqual(['a']);
    expect(loadFavourites(1, 'live')).toEqual(['a']);
    expect(localStorage.getItem('vld.fav.1.live')).toBe('["a"]');
  });

  it('files an episode under its series', () => {
    const entry = listEntryOf({ kind: 'episode', id: 'e1', seriesKey: 'm3u:Show' });
    expect(entry).toEqual({ kind: 'series', id: 'm3u:Show' });
    setFavourite(3, entry.kind, entry.id, true);
    expect(loadFavouriteSets(3)).toEqual({ live: [], movie: [], series: ['m3u:Show'] });
    setFavourite(3, entry.kind, entry.id, false);
    expect(loadFavourites(3, 'series')).toEqual([]);
    expect(listEntryOf({ kind: 'episode', id: 'e2' })).toEqual({ kind: 'series', id: 'e2' });
  });

  it('gives empty sets for no playlist and for playlist -1', () => {
    expect(loadFavouriteSets(null)).toEqual({});
    expect(loadFavouriteSets(NO_PLAYLIST)).toEqual({ live: [], movie: [], series: [] });
  });

  it('keeps the 50 newest recents and moves a repeated id to the front', () => {
    for (let i = 1; i <= 50; i++) addRecent(1, 'movie', `m${i}`);
    expect(loadRecents(1, 'movie')).toHaveLength(50);
    addRecent(1, 'movie', 'm51');
    const list = loadRecents(1, 'movie');
    expect(list).toHaveLength(50);
    expect(list[0]).toBe('m51');
    expect(list).not.toContain('m1');
    addRecent(1, 'movie', 'm10');
    expect(loadRecents(1, 'movie').slice(0, 2)).toEqual(['m10', 'm51']);
    expect(loadRecents(1, 'movie')).toHaveLength(50);
  });

  it('reads lists of the wrong type as empty, dropping non-text ids', () => {
    localStorage.setItem('vld.recent.1.live', '{"a":1}');
    localStorage.setItem('vld.fav.1.live', '["a",2,null,"b"]');
    expect(loadRecents(1, 'live')).toEqual([]);
    expect(loadFavourites(1, 'live')).toEqual(['a', 'b']);
  });
});

describe('resume points', () => {
  it('keeps 500 entries, dropping the oldest write', () => {
    const map: Record<string, unknown> = {};
    for (let i = 0; i < 500; i++) map[`movie|${i}`] = { pos: i, dur: 0, at: 1000 + ((i * 7919) % 500) };
    localStorage.setItem('vld.resume.1', JSON.stringify(map));
    saveResumePoint(1, 'episode', 'new', 12.5, 3600, 5000);
    const stored = JSON.parse(localStorage.getItem('vld.resume.1')!);
    expect(Object.keys(stored)).toHaveLength(500);
    expect(stored['movie|0']).toBeUndefined(); // at 1000 was the smallest
    expect(loadResumePoint(1, 'episode', 'new')).toEqual({ pos: 12.5, dur: 3600, at: 5000 });
  });

  it('replaces an entry and makes it the newest', () => {
    for (let i = 0; i < 500; i++) saveResumePoint(2, 'movie', String(i), i, 0, 1000 + i);
    saveResumePoint(2, 'movie', '0', 99, 100, 9000);
    saveResumePoint(2, 'movie', 'x', 1, 1, 9001);
    expect(loadResumePoint(2, 'movie', '0')).toEqual({ pos: 99, dur: 100, at: 9000 });
    expect(loadResumePoint(2, 'movie', '1')).toBeUndefined();
    expect(Object.keys(JSON.parse(localStorage.getItem('vld.resume.2')!))).toHaveLength(500);
  });

  it('stores nothing for live channels and reads unknown or malformed entries as nothing', () => {
    saveResumePoint(1, 'live', 'c', 10, 0);
    expect(localStorage.getItem('vld.resume.1')).toBeNull();
    localStorage.setItem('vld.resume.1', '{"movie|a":{"pos":"x"},"movie|b":{"pos":1,"dur":2,"at":3}}');
    expect(loadResumePoint(1, 'movie', 'a')).toBeUndefined();
    expect(loadResumePoint(1, 'movie', 'b')).toEqual({ pos: 1, dur: 2, at: 3 });
    expect(loadResumePoint(1, 'movie', 'toString')).toBeUndefined();
  });
});

describe('offline copies', () => {
  it('round-trips the status and the playlist list, with null and [] as defaults', () => {
    expect(readCachedStatus()).toBeNull();
    expect(readCachedPlaylists()).toEqual([]);
    writeCachedStatus({ contentRefreshHours: 12 });
    writeCachedPlaylists([{ id: 1, name: 'A' }]);
    expect(readCachedStatus()).toEqual({ contentRefreshHours: 12 });
    expect(readCachedPlaylists()).toEqual([{ id: 1, name: 'A' }]);
  });
});
