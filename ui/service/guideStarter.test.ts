// The guide starter against a controller-shaped source: one start per catalog
// shown, with that playlist's sources; forced refreshes; the reported states.
import { describe, expect, it } from 'vitest';
import type { PlaylistId, XtreamSource } from '../content/catalog';
import type { GuideStartRequest } from '../content/guideSources';
import type { CatalogView } from '../content/view';
import type { GuideState, GuideStatePayload } from '../host/commands';
import { GuideStarter, type GuideStarterSource } from './guideStarter';

function view(playlistId: PlaylistId, guideUrls: string[], archiveDays = 0): CatalogView {
  return { playlistId, via: 'm3u', guide: { guideUrls, archiveDays } } as unknown as CatalogView;
}

function harness(userAddresses: Record<string, string> = {}, xtream?: XtreamSource) {
  let state: ReturnType<GuideStarterSource['getState']> = { catalog: null, activeId: null, status: { contentRefreshHours: 6 } };
  const listeners = new Set<() => void>();
  const source: GuideStarterSource = {
    getState: () => state,
    subscribe: (l) => (listeners.add(l), () => listeners.delete(l)),
    xtream: () => xtream,
  };
  const starts: GuideStartRequest[] = [];
  let emit: (payload: GuideStatePayload) => void = () => {};
  const starter = new GuideStarter(source, {
    guideStart: (request) => (starts.push(request), Promise.resolve({ state: 'loading', progress: -1 })),
    onGuideState: (handler) => ((emit = handler), Promise.resolve(() => (emit = () => {}))),
    userAddress: (id) => userAddresses[String(id)],
  });
  const show = (catalog: CatalogView | null) => {
    state = { ...state, catalog, activeId: catalog?.playlistId ?? null };
    for (const l of [...listeners]) l();
  };
  return { starter, starts, show, emit: (p: GuideStatePayload) => emit(p) };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('guide starter', () => {
  it("starts each shown catalog's guide once with its sources, the user's address included", async () => {
    const h = harness({ '2': 'https://me/g.xml' });
    await h.starter.open();
    const first = view(1, ['http://g/a.xml'], 3);
    h.show(first);
    h.show(first);
    h.show(view(2, []));
    h.show(view(3, []));
    await flush();
    expect(h.starts).toEqual([
      { playlistId: '1', tvgUrl: 'http://g/a.xml', maxAge: 21600, keepPast: 3 * 86400 },
      { playlistId: '2', guideUrl: 'https://me/g.xml', maxAge: 21600, keepPast: 0 },
    ]);
    expect(h.starter.state(1)).toEqual({ state: 'loading', progress: -1 });
  });

  it('starts the account guide of an Xtream catalog shown', async () => {
    const h = harness({}, { type: 'xtream', serverUrl: 'http://p', username: 'u', password: 'pw' });
    await h.starter.open();
    h.show({ playlistId: 4, via: 'xtream', guide: { guideUrls: [], archiveDays: 0 } } as unknown as CatalogView);
    await flush();
    expect(h.starts).toEqual([
      { playlistId: '4', xtream: { server: 'http://p', username: 'u', password: 'pw' }, maxAge: 21600, keepPast: 0 },
    ]);
  });

  it('refreshes by force only the shown playlist, and keeps the states the host reports', async () => {
    const h = harness();
    await h.starter.open();
    h.show(view('p', ['http://g/a.xml']));
    await flush();
    await h.starter.refresh('other');
    await h.starter.refresh('p');
    expect(h.starts.map((s) => [s.playlistId, s.force])).toEqual([
      ['p', undefined],
      ['p', true],
    ]);
    let heard = 0;
    h.starter.subscribe(() => heard++);
    const ready: GuideState = { state: 'ready', span: { first: 1, last: 2, refreshedAt: 3 } };
    h.emit({ playlistId: 'p', ...ready });
    expect([h.starter.state('p'), heard]).toEqual([ready, 1]);
    h.starter.close();
    h.emit({ playlistId: 'p', state: 'none' });
    expect(h.starter.state('p')).toEqual(ready);
  });
});
