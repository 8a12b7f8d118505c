import "./Wordmark.css";

export function Wordmark() {
  return (
    <div className="wordmark">
      <span className="wm-toggle" aria-hidden="true">
        <span />
      </span>
      NUVREK <b>Games</b>
    </div>
  );
}
