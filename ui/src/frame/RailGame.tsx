import "./RailGame.css";

interface Props {
  id: string;
  name: string;
  selected: boolean;
  // An upcoming title, not yet in the catalogue.
  soon?: boolean;
  running?: boolean;
  onSelect: (id: string) => void;
}

// One game in the shell's rail: its icon, its name and, for the library's games, a dot while it runs.
export function RailGame({ id, name, selected, soon = false, running = false, onSelect }: Props) {
  const className = ["rail-game", soon && "soon", selected && "on"].filter(Boolean).join(" ");
  return (
    <button type="button" className={className} aria-current={selected} onClick={() => onSelect(id)}>
      <span className={`rail-icon icon-${id}`} aria-hidden="true" />
      {soon ? (
        <span className="rail-name">
          {name}
          <span className="rail-soon">Coming soon</span>
        </span>
      ) : (
        <span>{name}</span>
      )}
      {running && <span className="dot" aria-hidden="true" title="Running" />}
    </button>
  );
}
