// The maker's upcoming titles, shown in the rail below the library. Their ids are
// never catalogue ids, and each names a rail icon and a hero picture in the stylesheet.

export interface ComingSoonGame {
  id: string;
  name: string;
  genre: string;
}

export const COMING_SOON_GAMES: readonly ComingSoonGame[] = [
  { id: "vellmora", name: "Vellmora", genre: "Open-world fantasy RPG" },
  { id: "ironbeck", name: "Ironbeck Rally", genre: "Off-road racing" },
  { id: "sablewake", name: "Sablewake", genre: "Co-op survival" },
];

export function findComingSoonGame(id: string): ComingSoonGame | undefined {
  return COMING_SOON_GAMES.find((game) => game.id === id);
}
