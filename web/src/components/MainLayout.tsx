import { useEffect, useRef } from "react";
import { useApp } from "../store/context";
import { ContentPane } from "./ContentPane";
import { ErrorBanner } from "./ErrorBanner";
import { InstallScreen } from "./InstallScreen";
import { LoadingScreen } from "./LoadingScreen";
import { Sidebar } from "./Sidebar";
import { TabStrip } from "./TabStrip";

export function MainLayout() {
  const status = useApp((s) => s.status);
  const detect = useApp((s) => s.detect);
  const detected = useRef(false);

  useEffect(() => {
    if (detected.current) return;
    detected.current = true;
    void detect();
  }, [detect]);

  switch (status) {
    case "detecting":
      return <LoadingScreen label="Looking for your installation…" />;
    case "opening":
      return <LoadingScreen label="Reading the tag catalogue…" />;
    case "idle":
    case "error":
      return <InstallScreen />;
    case "ready":
      return (
        <div className="main-layout">
          <Sidebar />
          <main className="content">
            <TabStrip />
            <ErrorBanner />
            <div className="content-pane">
              <ContentPane />
            </div>
          </main>
        </div>
      );
  }
}
