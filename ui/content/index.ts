// Public surface of the content engine: fetching and failure codes, the M3U
// parser, the Xtream Codes client, catalog loading and cache, search, local
// preferences and history, and the programme guide.

export * from './fetch';
export * from './m3u';
export * from './fields';
export * from './xtream';
export * from './epg';
export * from './catalog';
export * from './load';
export * from './cache';
export * from './search';
export * from './storage';
