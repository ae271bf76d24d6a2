import { UpdateScreen } from './UpdateScreen';
import { useUpdateGate } from './useUpdateGate';
import { WelcomePage } from './WelcomePage';
import './main.css';

/** Root of the main window: the update gate first, then the page. */
export function App() {
  const update = useUpdateGate();
  return (
    <div className="App">{update.checking || update.downloading ? <UpdateScreen {...update} /> : <WelcomePage />}</div>
  );
}
