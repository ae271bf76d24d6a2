import './main.css';

/** Root of the main window. */
export function App() {
  return (
    <main className="app-shell">
      <img className="app-logo" src="/dorrel-logo.svg" alt="Parlando" width={151} height={27} />
      <h1 className="app-title">Parlando</h1>
    </main>
  );
}
