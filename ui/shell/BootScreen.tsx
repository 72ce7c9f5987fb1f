// The first screen while the application frame is built: the product name and
// whether the page runs inside the desktop shell.
import { inDesktopShell } from '../host/shell';
import { CARD_PICTURES } from '../assets/cards';

export function BootScreen() {
  return (
    <div className="boot" data-testid="boot">
      <div className="boot-title">VELDRA PLAYER</div>
      <div className="boot-note">{inDesktopShell() ? 'Desktop' : 'Browser'}</div>
      <div hidden>
        {Object.entries(CARD_PICTURES).map(([k, src]) => (
          <img key={k} src={src} alt="" />
        ))}
      </div>
    </div>
  );
}
