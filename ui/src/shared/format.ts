// Texts shared by several views: rejected calls, prices, amounts, dates and sizes.

export function errorText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  return "Something went wrong.";
}

export function formatUsd(cents: number): string {
  if (!Number.isSafeInteger(cents)) return `$${(cents / 100).toFixed(2)}`;
  // Whole cents are written digit by digit so that large amounts stay exact.
  const sign = cents < 0 ? "-" : "";
  const abs = Math.abs(cents);
  const dollars = Math.floor(abs / 100);
  const rest = String(abs % 100).padStart(2, "0");
  return `$${sign}${dollars}.${rest}`;
}

const COUNT_FORMAT = new Intl.NumberFormat("en-US", { maximumFractionDigits: 3 });

export function formatCount(n: number): string {
  return COUNT_FORMAT.format(n);
}

export function formatDate(unixSeconds: number): string {
  return new Date(unixSeconds * 1000).toLocaleDateString(undefined, {
    year: "numeric",
    month: "short",
    day: "numeric",
  });
}

function localMidnight(d: Date): number {
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
}

function timeOfDay(d: Date): string {
  const hour = d.getHours() % 12 || 12;
  const minutes = String(d.getMinutes()).padStart(2, "0");
  return `${hour}:${minutes} ${d.getHours() < 12 ? "AM" : "PM"}`;
}

export function formatShelfTime(unixSeconds: number, now: Date = new Date()): string {
  const when = new Date(unixSeconds * 1000);
  const days = Math.floor((localMidnight(when) - localMidnight(now)) / 86_400_000 + 0.5);
  if (days === 0) return `today at ${timeOfDay(when)}`;
  if (days === 1) return `tomorrow at ${timeOfDay(when)}`;
  return formatDate(unixSeconds);
}

export function formatGigabytes(bytes: number): string {
  return `${(bytes / 1_000_000_000).toFixed(1)} GB`;
}
