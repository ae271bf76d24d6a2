/** The main window's page after the update gate, until the sign-in screen takes its place. */
export function WelcomePage() {
  return (
    <main className="app-shell">
      <img className="app-logo" src="/dorrel-logo.svg" alt="Parlando" width={151} height={27} />
      <h1 className="app-title">Parlando</h1>
    </main>
  );
}
