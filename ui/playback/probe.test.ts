import { describe, expect, it } from 'vitest';
import {
  analyseMedia,
  detectContainer,
  firstUnplayableCodec,
  scanMatroskaCodecs,
  scanMp4Codecs,
  viewCodecSupport,
  type CodecLists,
  type MediaProbe,
} from './probe';

// ---- byte fixtures ----------------------------------------------------------

const ascii = (s: string) => Array.from(s, (c) => c.charCodeAt(0));
const bytes = (...parts: Array<number[] | string>) => new Uint8Array(parts.flatMap((p) => (typeof p === 'string' ? ascii(p) : p)));
const EBML = [0x1a, 0x45, 0xdf, 0xa3, 0x9f, 0x42, 0x86, 0x81, 0x01];
/** A CodecID element (ID 86) with a one-byte EBML size. */
const codecId = (value: string, zeros = 0) => [0x86, 0x80 | (value.length + zeros), ...ascii(value), ...Array(zeros).fill(0)];
const filler = (n: number, byte = 0xec) => Array(n).fill(byte);
const u32 = (n: number) => [(n >>> 24) & 0xff, (n >>> 16) & 0xff, (n >>> 8) & 0xff, n & 0xff];
/** Box size field, type, and filler up to the stated size (capped so huge sizes stay small fixtures). */
const box = (size: number, type: string, body: number[] = []) => [
  ...u32(size),
  ...ascii(type),
  ...body,
  ...filler(Math.max(0, Math.min(size, 64) - 8 - body.length), 0),
];
const FTYP = box(20, 'ftyp', ascii('isom\0\0\0\0isom'));

const lists = (): CodecLists => ({ video: [], audio: [] });
const mkv = (...ids: number[][]) => analyseMedia(bytes(EBML, ...ids.flatMap((id) => [filler(5), id]), filler(8)));

// ---- containers ---------------------------------------------------------------

describe('detectContainer', () => {
  it.each([
    [bytes([0x1a, 0x45, 0xdf, 0xa3]), 'mkv'],
    [bytes([0x1a, 0x45, 0xdf]), 'unknown'],
    [bytes('RIFF', [0, 0, 0, 0], 'AVI LIST'), 'avi'],
    [bytes('RIFF', [0, 0, 0, 0], 'WAVE'), 'unknown'],
    ...['ftyp', 'moov', 'mdat', 'free', 'wide', 'skip'].map((t) => [bytes([0, 0, 0, 8], t), 'mp4'] as const),
    [bytes([0, 0, 0, 8], 'FTYP'), 'unknown'],
    [bytes([0, 0, 0], 'ftyp'), 'unknown'],
    [bytes([0x47, 0x40, 0x11, 0x10, 0, 0x42, 0xf0, 0x25]), 'unknown'],
  ] as const)('%o → %s', (head, container) => {
    expect(detectContainer(head)).toBe(container);
  });
});

// ---- Matroska -----------------------------------------------------------------

describe('scanMatroskaCodecs', () => {
  it('lists AVC video and AAC audio, playable', () => {
    const probe = mkv(codecId('V_MPEG4/ISO/AVC'), codecId('A_AAC'));
    expect(probe).toEqual({ container: 'mkv', video: ['h264'], audio: ['aac'], audioTracks: 1, subtitleTracks: 0 });
    expect(firstUnplayableCodec(probe, { hevc: false, av1: false })).toBeNull();
  });

  it('matches zero-padded values, ignores values of 41 and 2 bytes and subtitles, lists a codec once', () => {
    const probe = mkv(
      codecId('S_TEXT/UTF8'),
      codecId(`V_${'X'.repeat(39)}`),
      codecId('A_'),
      codecId('A_AC3', 6),
      codecId('V_MPEGH/ISO/HEVC', 3),
      codecId('A_AC3'),
      codecId('a_aac'),
    );
    expect(probe.video).toEqual(['hevc']);
    expect(probe.audio).toEqual(['ac3']);
    // Tracks are counted each time: two AC-3 tracks and the subtitle track.
    expect([probe.audioTracks, probe.subtitleTracks]).toEqual([2, 1]);
  });

  it.each([
    ['V_MPEG4/ISO/ASP', 'video', 'mpeg4'],
    ['V_MPEG4/ISO/AP', 'video', 'mpeg4'],
    ['V_MPEG4/MS/V3', 'video', 'msmpeg4'],
    ['V_MPEG2', 'video', 'mpeg2'],
    ['V_MS/VFW/FOURCC', 'video', 'vfw'],
    ['V_THEORA', 'video', 'other-video'],
    ['V_AV1', 'video', 'av1'],
    ['A_EAC3', 'audio', 'eac3'],
    ['A_DTS/EXPRESS', 'audio', 'dts'],
    ['A_MLP', 'audio', 'truehd'],
    ['A_MPEG/L2', 'audio', 'mp2'],
    ['A_MPEG/L3', 'audio', 'mp3'],
    ['A_PCM/INT/LIT', 'audio', 'pcm'],
    ['A_REAL/COOK', 'audio', 'other-audio'],
  ] as const)('%s → %s %s', (id, track, codec) => {
    const found = lists();
    scanMatroskaCodecs(bytes(EBML, codecId(id)), found);
    expect(found[track]).toEqual([codec]);
  });

  it('reads multi-byte sizes and rejects sizes running past the buffer', () => {
    const found = lists();
    // Size 0x4005 → length 2, value 5; size 0x00 has no valid length.
    scanMatroskaCodecs(bytes([0x86, 0x40, 0x05], 'A_AAC', [0x86, 0x00], 'A_DTS', [0x86, 0x88], 'V_VP9'), found);
    expect(found).toEqual({ video: [], audio: ['aac'] });
  });
});

// ---- MP4 -----------------------------------------------------------------------

describe('scanMp4Codecs', () => {
  it.each([
    [8, []],
    [16, ['aac']],
    [2 ** 20, ['aac']],
    [2_000_000, []],
  ])('an mp4a entry with size field %i adds %j', (size, audio) => {
    const found = lists();
    expect(scanMp4Codecs(bytes(box(40, 'moov'), box(size, 'mp4a')), found)).toBe(true);
    expect(found.audio).toEqual(audio);
  });

  it('finds the index in the head: one analysis, no tail needed', () => {
    const head = bytes(
      FTYP,
      box(200, 'moov', box(120, 'trak', [...box(24, 'avc1'), ...box(16, 'ac-3'), ...box(30, 'avc3')])),
      box(100, 'mdat'),
    );
    expect(analyseMedia(head)).toEqual({ container: 'mp4', video: ['h264'], audio: ['ac3'] });
    expect(firstUnplayableCodec(analyseMedia(head), { hevc: true, av1: true })).toBe('ac3');
  });

  it('with the index only in the tail, drops what the head showed and scans the tail', () => {
    // Media data in the head happens to hold a plausible "avc1" entry.
    const head = bytes(FTYP, box(5000, 'mdat', box(20, 'avc1')));
    expect(analyseMedia(head)).toEqual({ container: 'mp4', video: [], audio: [], needsTail: true });
    const tail = bytes(filler(30), box(90, 'moov', [...box(20, 'hvc1'), ...box(20, 'ec-3'), ...box(20, 'Opus')]));
    expect(analyseMedia(head, tail)).toEqual({ container: 'mp4', video: ['hevc'], audio: ['eac3', 'opus'] });
    // A tail without "moov" still counts.
    expect(analyseMedia(head, bytes(filler(8), box(20, 'vp09'), box(20, 'fLaC')))).toEqual({
      container: 'mp4',
      video: ['vp9'],
      audio: ['flac'],
    });
  });
});

describe('analyseMedia of other containers', () => {
  it('does not scan AVI or unknown data, and AVI is always the reason', () => {
    const inner = [...codecId('A_AC3'), ...box(20, 'moov'), ...box(20, 'ec-3')];
    const avi = analyseMedia(bytes('RIFF', [0, 0, 0, 0], 'AVI ', inner));
    expect(avi).toEqual({ container: 'avi', video: [], audio: [] });
    expect(firstUnplayableCodec(avi, { hevc: true, av1: true })).toBe('avi');
    expect(analyseMedia(bytes([0x47, 0, 0, 0, 0], inner))).toEqual({ container: 'unknown', video: [], audio: [] });
  });
});

// ---- decision --------------------------------------------------------------------

describe('firstUnplayableCodec', () => {
  const probe = (video: string[], audio: string[]): MediaProbe => ({ container: 'mkv', video, audio });
  it.each([
    [probe(['hevc'], ['ac3']), { hevc: true, av1: true }, 'ac3'],
    [probe(['mpeg4'], ['dts', 'aac']), { hevc: false, av1: false }, 'dts'],
    [probe(['hevc'], ['aac']), { hevc: true, av1: false }, null],
    [probe(['hevc'], ['aac']), { hevc: false, av1: true }, 'hevc'],
    [probe(['av1'], ['opus']), { hevc: false, av1: true }, null],
    [probe(['av1'], ['opus']), { hevc: true, av1: false }, 'av1'],
    [probe(['h264', 'mpeg2'], ['mp3', 'vorbis', 'flac']), { hevc: true, av1: true }, 'mpeg2'],
    [probe(['vp8', 'vp9'], []), { hevc: false, av1: false }, null],
    [probe([], ['pcm']), { hevc: true, av1: true }, 'pcm'],
    [probe([], ['mp2']), { hevc: true, av1: true }, 'mp2'],
    [probe(['h264'], ['other-audio']), { hevc: true, av1: true }, 'other-audio'],
    [{ container: 'mp4', video: [], audio: [], needsTail: true } as MediaProbe, { hevc: false, av1: false }, null],
  ])('%j with %j → %s', (p, support, reason) => {
    expect(firstUnplayableCodec(p, support)).toBe(reason);
  });
});

describe('viewCodecSupport', () => {
  it('asks the type query for HEVC and AV1 each time; failures count as unsupported', () => {
    const asked: string[] = [];
    expect(viewCodecSupport({ isTypeSupported: (t) => (asked.push(t), t.includes('hvc1')) })).toEqual({ hevc: true, av1: false });
    expect(asked).toEqual(['video/mp4; codecs="hvc1.1.6.L120.90"', 'video/mp4; codecs="av01.0.05M.08"']);
    expect(
      viewCodecSupport({
        isTypeSupported: () => {
          throw new Error('gone');
        },
      }),
    ).toEqual({ hevc: false, av1: false });
  });
});
