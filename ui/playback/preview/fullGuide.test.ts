// The page's use of the host's full guide: when it answers and the channel it
// asks for. It never starts a guide itself (the guide starter does).
import { describe, expect, it } from 'vitest';
import type { CatalogItem } from '../../content/catalog';
import type { GuideChannelRef, GuideState } from '../../host/commands';
import { fullGuideNowNext, type FullGuideCommands } from './fullGuide';

const CHANNEL: CatalogItem = { id: '12', kind: 'live', name: 'News 24 HD', epg: 'news.uk' };
const SPAN = { first: 0, last: 7200, refreshedAt: 10 };
const PROGRAMME = { channel: 'news.uk', subTitle: '', description: '', categories: [], episodeNum: '', icon: '' };

function commands(state: GuideState, guideId: string | null = 'news.uk') {
  const calls: string[] = [];
  const asked: GuideChannelRef[] = [];
  const api: FullGuideCommands = {
    guideState: (id) => (calls.push(`state ${id}`), Promise.resolve(state)),
    guideNowNext: (id, channel) => {
      asked.push(channel);
      calls.push(`nowNext ${id}`);
      return Promise.resolve({
        guideId,
        programmes:
          guideId === null
            ? []
            : [
                { ...PROGRAMME, start: 100, stop: 200, title: 'Now' },
                { ...PROGRAMME, start: 200, stop: 260, title: 'Next' },
              ],
      });
    },
  };
  return { api, calls, asked };
}

describe('full guide now/next', () => {
  it('answers from a stored guide, also one kept through a failed refresh, in milliseconds', async () => {
    for (const state of [
      { state: 'ready', span: SPAN },
      { state: 'failed', code: 'guide_download', span: SPAN },
    ] as GuideState[]) {
      const c = commands(state);
      expect(await fullGuideNowNext(c.api, 3, CHANNEL)).toEqual([
        { title: 'Now', startMs: 100000, endMs: 200000 },
        { title: 'Next', startMs: 200000, endMs: 260000 },
      ]);
      expect(c.calls).toEqual(['state 3', 'nowNext 3']);
      expect(c.asked).toEqual([{ tvgId: 'news.uk', name: 'News 24 HD' }]);
    }
  });

  it('is null without a stored guide or for an unmatched channel', async () => {
    for (const state of [{ state: 'none' }, { state: 'loading', progress: 10 }] as GuideState[]) {
      const c = commands(state);
      expect(await fullGuideNowNext(c.api, 'p1', CHANNEL)).toBeNull();
      expect(c.calls).toEqual(['state p1']);
    }

    const failedEmpty = commands({ state: 'failed', code: 'guide_no_source' });
    expect(await fullGuideNowNext(failedEmpty.api, 'p1', CHANNEL)).toBeNull();
    expect(failedEmpty.calls).toEqual(['state p1']);

    const unmatched = commands({ state: 'ready', span: SPAN }, null);
    expect(await fullGuideNowNext(unmatched.api, 'p1', { ...CHANNEL, epg: undefined })).toBeNull();
    expect(unmatched.asked).toEqual([{ tvgId: '', name: 'News 24 HD' }]);
  });
});
