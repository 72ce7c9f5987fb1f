// The movie and series detail screens.

import { useEffect, useMemo, useState, type ReactNode } from 'react';
import type { CatalogItem } from '../content/catalog';
import { NO_PLAYLIST, loadResumePoint } from '../content/storage';
import { XtreamClient, type EpisodeInfo, type VodDetails } from '../content/xtream';
import { formatDuration, translate } from '../i18n';
import { Icon } from '../shell/Icon';
import type { Controller, DetailProps } from '../shell/types';
import { BackButton, Spinner } from '../shell/Widgets';
import { useControllerState, useUncovered } from './hooks';
import { catalogEpisodes, episodeProgress, episodeStartPos, movieFacts, movieResumePos, seasonQueue, seasonsOf } from './logic';
import { LazyImage } from './ScreenWidgets';
import './screens.css';

export function DetailLayout({ item, onBack, children }: { item: CatalogItem; onBack: () => void; children?: ReactNode }) {
  return (
    <div className="screen detail" data-screen="detail">
      <div className="header">
        <BackButton onBack={onBack} />
        <h1 className="ellipsis">{item.name}</h1>
      </div>
      <div className="detail-row">
        <div className="poster still">
          <span className="art">{item.logo ? <LazyImage src={item.logo} /> : <Icon name="play" size={48} />}</span>
        </div>
        <div className="detail-col">{children}</div>
      </div>
    </div>
  );
}

export function FavoriteButton({ controller, item }: { controller: Controller; item: CatalogItem }) {
  const state = useControllerState(controller);
  const list = state.favs[item.kind === 'series' ? 'series' : 'movie'] ?? [];
  const on = list.includes(item.id);
  return (
    <button type="button" className="btn" onClick={() => controller.toggleFavorite(item)}>
      <Icon name={on ? 'star' : 'starBorder'} className="gold" />
      {translate(on ? 'remove_favorite' : 'add_favorite')}
    </button>
  );
}

export function MovieDetail({ controller, item, onBack, openPlayer, playerOpen }: DetailProps) {
  const state = useControllerState(controller);
  useUncovered(playerOpen);
  const [info, setInfo] = useState<VodDetails>({});
  useEffect(() => {
    const source = controller.xtream();
    if (!source) return;
    let open = true;
    new XtreamClient(source).vodInfo(item.id).then(
      (details) => {
        if (open) setInfo(details);
      },
      () => undefined,
    );
    return () => {
      open = false;
    };
  }, [controller, item.id]);

  const playlist = state.activeId ?? NO_PLAYLIST;
  const resume = movieResumePos(loadResumePoint(playlist, 'movie', item.id));
  const facts = movieFacts(item, info);
  const factParts: string[] = [];
  if (facts.year) factParts.push(translate('year_label', facts.year));
  if (facts.duration) factParts.push(translate('duration_label', facts.duration));
  if (facts.rating) factParts.push(translate('rating_label', facts.rating));

  return (
    <DetailLayout item={item} onBack={onBack}>
      {factParts.length > 0 ? <div className="muted facts">{factParts.join('   ')}</div> : null}
      {facts.genre ? <div className="gold">{facts.genre}</div> : null}
      {facts.plot ? <p className="para selectable">{facts.plot}</p> : null}
      {facts.cast ? <div className="muted cast">{facts.cast}</div> : null}
      <div className="row wrap detail-actions">
        {resume !== null ? (
          <>
            <button type="button" className="btn primary" onClick={() => openPlayer([item], 0, resume)}>
              <Icon name="play" />
              {translate('resume_from', formatDuration(resume))}
            </button>
            <button type="button" className="btn" onClick={() => openPlayer([item], 0, null)}>
              <Icon name="reload" />
              {translate('play_from_start')}
            </button>
          </>
        ) : (
          <button type="button" className="btn primary" onClick={() => openPlayer([item], 0, null)}>
            <Icon name="play" />
            {translate('play')}
          </button>
        )}
        <FavoriteButton controller={controller} item={item} />
      </div>
    </DetailLayout>
  );
}

export function SeriesDetail({ controller, item, onBack, openPlayer, playerOpen }: DetailProps) {
  const state = useControllerState(controller);
  useUncovered(playerOpen);
  const [episodes, setEpisodes] = useState<EpisodeInfo[] | null>(null);
  const [season, setSeason] = useState<number | null>(null);
  useEffect(() => {
    let open = true;
    const arrive = (list: EpisodeInfo[]) => {
      if (!open) return;
      setEpisodes(list);
      setSeason((s) => s ?? list[0]?.season ?? 1);
    };
    const key = item.seriesKey ?? item.id;
    const source = controller.xtream();
    const view = controller.getState().catalog;
    if (source) {
      new XtreamClient(source).seriesEpisodes(key).then(arrive, () => arrive([]));
    } else if (!view) {
      arrive([]);
    } else {
      const atHand = view.now.episodes(key);
      if (atHand) arrive(catalogEpisodes(atHand));
      else
        view.episodes(key).then(
          (items) => arrive(catalogEpisodes(items)),
          () => arrive([]),
        );
    }
    return () => {
      open = false;
    };
  }, [controller, item.id, item.seriesKey]);

  const playlist = state.activeId ?? NO_PLAYLIST;
  const seasons = useMemo(() => (episodes ? seasonsOf(episodes) : []), [episodes]);
  const queue = useMemo(() => (episodes && season !== null ? seasonQueue(item, episodes, season) : []), [item, episodes, season]);
  const inSeason = useMemo(() => (episodes ?? []).filter((e) => e.season === season), [episodes, season]);

  let list: ReactNode;
  if (episodes === null) list = <Spinner />;
  else if (episodes.length === 0) list = <div className="muted">{translate('no_episodes')}</div>;
  else
    list = (
      <>
        <div className="row wrap seasons">
          {seasons.map((s) => (
            <button
              key={s}
              type="button"
              className={s === season ? 'btn small primary' : 'btn small'}
              aria-pressed={s === season}
              onClick={() => setSeason(s)}
            >
              {translate('season_n', s)}
            </button>
          ))}
        </div>
        <div className="episodes">
          {inSeason.map((e, i) => {
            const point = loadResumePoint(playlist, 'episode', e.id);
            const progress = episodeProgress(point);
            return (
              <button
                key={`${e.id}:${i}`}
                type="button"
                className="list-row episode-row"
                onClick={() => openPlayer(queue, i, episodeStartPos(point))}
              >
                <span className="ep-num gold">{translate('episode_n', e.episode)}</span>
                <span className="col ep-texts grow">
                  <span className="ellipsis">{e.title || item.name}</span>
                  {progress !== null ? (
                    <span className="progress">
                      <span style={{ width: `${progress}%` }} />
                    </span>
                  ) : null}
                </span>
                {e.durationSecs !== undefined ? <span className="muted ltr">{formatDuration(e.durationSecs)}</span> : null}
                <Icon name="play" className="gold" />
              </button>
            );
          })}
        </div>
      </>
    );

  return (
    <DetailLayout item={item} onBack={onBack}>
      {item.plot ? <p className="para selectable">{item.plot}</p> : null}
      <div className="row">
        <FavoriteButton controller={controller} item={item} />
      </div>
      {list}
    </DetailLayout>
  );
}
