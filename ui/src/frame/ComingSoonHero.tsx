import "./ComingSoonHero.css";
import type { ComingSoonGame } from "../shared/comingSoon";

export function ComingSoonHero({ game }: { game: ComingSoonGame }) {
  return (
    <section className={`hero hero-${game.id}`} aria-label={game.name}>
      <div className="hero-copy">
        <p className="eyebrow">{game.genre}</p>
        <h1>{game.name}</h1>
        <p className="soon-pill">Coming soon</p>
      </div>
    </section>
  );
}
