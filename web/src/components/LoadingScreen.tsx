import { Spinner } from "./Spinner";

export function LoadingScreen({ label }: { label: string }) {
  return (
    <div className="screen-centre loading-screen">
      <h1 className="app-title">BRUNDAX Tag Editor</h1>
      <Spinner label="Loading" />
      <p className="loading-label">{label}</p>
    </div>
  );
}
