// The three home card pictures, served from the embedded assets.
import cardLive from './card_live.webp';
import cardMovies from './card_movies.webp';
import cardSeries from './card_series.webp';

export const CARD_PICTURES = { live: cardLive, movies: cardMovies, series: cardSeries } as const;
