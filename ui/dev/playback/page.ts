// Entry of the testbed page (index.html): the overlay as the product installs
// it, and the driving interface on the page's video element.
import { installDiagnostics } from '../../playback/diagnostics';
import { exposeTestbed } from './api';

installDiagnostics(window);
exposeTestbed(document.getElementById('video') as HTMLVideoElement);
