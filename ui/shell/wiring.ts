// The one place that builds the application's controller: a playlist service
// client (which finds the service address itself) and the controller on it.

import { AppController } from '../service/controller';
import { PlaylistServiceClient } from '../service/client';
import type { Controller } from './types';

export function createController(): Controller {
  return new AppController(new PlaylistServiceClient());
}
