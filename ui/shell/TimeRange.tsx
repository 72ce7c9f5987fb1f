// A span of clock times, as the guide entries show them.

import { formatClock } from '../i18n';

/**
 * "start – end" in the current language. Each time is isolated, so its
 * day-half word ("AM", "م") stays beside its own digits whatever the text's
 * direction; the range itself runs in the surrounding direction (the start
 * on the right in right-to-left text).
 */
export function TimeRange({ startMs, endMs, className }: { startMs: number; endMs: number; className?: string }) {
  return (
    <div className={className}>
      <bdi>{formatClock(startMs)}</bdi>
      {' – '}
      <bdi>{formatClock(endMs)}</bdi>
    </div>
  );
}
