// The settings block for the stream runner's first-frame limits: how long a
// live channel and a movie may take to show a picture before the runner counts
// the attempt as failed (another engine, then the external player, then the
// "not available" message). A choice is stored at once and read when the next
// stream starts; a stream already playing keeps the limits it started with.

import { useState } from 'react';
import { formatNumber, translate } from '../i18n';
import { OptionChips, SettingsCard } from '../shell/Widgets';
import { loadPlaybackSettings, updatePlaybackSettings, type PlaybackSettings } from './settings';

/** The offered limits, ms: from quick failure on a good line to patience with a slow server. */
export const FIRST_FRAME_CHOICES_MS: readonly number[] = Object.freeze([6000, 12_000, 20_000, 30_000, 60_000]);

type LimitKey = 'firstFrameLiveMs' | 'firstFrameVodMs';

const ROWS: readonly { key: LimitKey; label: string }[] = [
  { key: 'firstFrameLiveMs', label: 'first_frame_live' },
  { key: 'firstFrameVodMs', label: 'first_frame_vod' },
];

/** The offered limits plus `current` when it is a stored value outside them, ascending. */
export function limitChoices(current: number): number[] {
  return FIRST_FRAME_CHOICES_MS.includes(current)
    ? [...FIRST_FRAME_CHOICES_MS]
    : [...FIRST_FRAME_CHOICES_MS, current].sort((a, b) => a - b);
}

export function FirstFrameSettings() {
  const [settings, setSettings] = useState<PlaybackSettings>(() => loadPlaybackSettings());
  const choose = (key: LimitKey, value: string) => setSettings(updatePlaybackSettings({ [key]: Number(value) }));
  return (
    <SettingsCard title={translate('first_frame_limit')} icon="play" description={translate('first_frame_limit_hint')}>
      {ROWS.map(({ key, label }) => (
        <div key={key} className="col" role="group" aria-label={translate(label)}>
          <b>{translate(label)}</b>
          <OptionChips
            options={limitChoices(settings[key]).map((ms) => ({
              value: String(ms),
              label: translate('first_frame_seconds', formatNumber(ms / 1000)),
            }))}
            value={String(settings[key])}
            onChange={(value) => choose(key, value)}
          />
        </div>
      ))}
    </SettingsCard>
  );
}
