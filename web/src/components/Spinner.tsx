/** The loading ring; `label` announces it as a status. */
export function Spinner({ label, small = false }: { label?: string; small?: boolean }) {
  return (
    <span
      className={small ? "spinner spinner-small" : "spinner"}
      role={label ? "status" : undefined}
      aria-label={label}
      aria-hidden={label ? undefined : true}
    />
  );
}
