// The stream runner bound to the page's real engines (hls.js, mpegts.js).

import { pageEngines } from './engines';
import { runStreamWith, type RunnerLimits, type StreamCallbacks, type StreamHandle } from './runner';

export type { StreamCallbacks, StreamHandle } from './runner';

/** Starts playing `url` on `media` at once; see `runStreamWith`. */
export function runStream(
  media: HTMLMediaElement,
  url: string,
  live: boolean,
  callbacks: StreamCallbacks,
  limits?: RunnerLimits,
): StreamHandle {
  return runStreamWith(pageEngines, media, url, live, callbacks, limits);
}
