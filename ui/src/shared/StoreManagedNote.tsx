// How to manage a subscription that was bought through another store.
import "./StoreManagedNote.css";
import { ownValue } from "./lookup";

export interface StoreRailHelp {
  lead: string;
  steps: string;
  button?: string;
}

interface RailTexts {
  lead: string;
  // The steps after the opening words, which depend on whether the subscription renews.
  rest: string;
  button?: string;
}

const RAILS: Readonly<Record<string, RailTexts>> = {
  apple: {
    lead: "Subscribed through the App Store.",
    rest: ", open Settings on your iPhone or iPad, tap your name, then Subscriptions.",
  },
  google: {
    lead: "Subscribed through Google Play.",
    rest: ", open the Google Play Store app, tap your profile picture, then Payments & subscriptions \u203a Subscriptions.",
    button: "Open Google Play subscriptions",
  },
  steam: {
    lead: "Subscribed through Steam.",
    rest: ", open Steam, click your account name, choose Account details, then Manage subscriptions.",
    button: "Open Steam subscriptions",
  },
};

export function storeRailHelp(rail: string, renews: boolean): StoreRailHelp {
  const texts = ownValue(RAILS, rail);
  if (texts === undefined) {
    return { lead: "Subscribed through another store.", steps: "Manage it in the store you bought it from." };
  }
  const prefix = renews ? "To change or cancel it" : "To turn renewal back on";
  return { lead: texts.lead, steps: prefix + texts.rest, button: texts.button };
}

interface Props {
  rail: string;
  renews: boolean;
  onOpen: (rail: string) => void;
}

export function StoreManagedNote({ rail, renews, onOpen }: Props) {
  const help = storeRailHelp(rail, renews);
  return (
    <div className="store-managed">
      <p>
        <b>{help.lead}</b> {help.steps}
      </p>
      {help.button !== undefined && (
        <button type="button" className="btn" onClick={() => onOpen(rail)}>
          {help.button}
        </button>
      )}
    </div>
  );
}
