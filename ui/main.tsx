// Page entry. Order matters: the bridge transport guard first, then the
// diagnostics listeners, then the application mounts.
import { installTransportGuard } from './host/shell';
import { exposeHostForDevelopers } from './host/devtools';
import { installDiagnostics } from './playback/diagnostics';
import { mountApplication } from './shell/mount';

installTransportGuard();
installDiagnostics();
exposeHostForDevelopers();
mountApplication(document.getElementById('root'));
