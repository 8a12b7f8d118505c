// What the local pay service sells: the catalogue game's products (real money) and the
// in-game store of the test pilot (Marks and credits).

const QUENTHARA = [
  {
    product_id: 'quenthara.commission_admiral',
    name: "Admiral's Commission",
    description: 'Double patrol pay, a monthly hull finish and priority docking at every station.',
    kind: 'subscription',
    unit_amount: 1299,
    interval: 'month',
    badge: 'Best value',
    ownable: true,
  },
  {
    product_id: 'quenthara.honors_tour',
    name: 'Honors Tour',
    description: "This tour's commendation track: forty ranks of hull finishes, titles and Marks.",
    kind: 'one_time',
    unit_amount: 1499,
    interval: null,
    badge: null,
    ownable: true,
  },
  ...[
    [500, 499, null],
    [1100, 999, '+10%'],
    [2400, 1999, '+20%'],
    [6500, 4999, '+30%'],
    [14000, 9999, '+40%'],
  ].map(([marks, cents, badge]) => ({
    product_id: `quenthara.marks_${marks}`,
    name: `${marks.toLocaleString('en-US')} Marks`,
    description: null,
    kind: 'one_time',
    unit_amount: cents,
    interval: null,
    badge,
    ownable: false,
    marks, // how many Marks a delivery adds; not part of the reply
  })),
];

export function shopProducts(game) {
  return game === 'quenthara' ? QUENTHARA : [];
}

// The reply's products without the stand-in's own bookkeeping.
export function publicProduct({ marks, ...product }) {
  return product;
}

const day = 24 * 3600;
const at = (days) => Math.floor(Date.now() / 1000 / day + days) * day;

function entry(id, name, category, label, icon, extra = {}) {
  return {
    id, name, subtitle: '', category, category_label: label, kind: 'item', icon, ship_type: '',
    marks_price: 0, credits_price: 0, available: true, unavailable_reason: '',
    daily_limit: 0, daily_remaining: 0, ends_at: 0, ...extra,
  };
}

export const STOREFRONT = {
  pilot: { name: 'Cmdr. Ada Voss' },
  marks_balance: 0,
  shelves: [{ key: 'weekly', label: 'This week', ends_at: at(5) }],
  categories: [
    { key: 'commendation', label: 'Commendations' },
    { key: 'ships', label: 'Ships' },
    { key: 'ordnance', label: 'Ordnance' },
    { key: 'supplies', label: 'Supplies' },
  ],
  entries: [
    entry('e-honors', 'Honors Tour track', 'commendation', 'Commendations', 'battlepass_track',
      { kind: 'commendation', subtitle: 'Forty ranks this tour', marks_price: 1200 }),
    entry('e-kestrel', 'Kestrel', 'ships', 'Ships', 'ship_kestrel',
      { kind: 'ship', ship_type: 'ship_kestrel', subtitle: 'Light interceptor', credits_price: 185000 }),
    entry('e-aquila', 'Aquila', 'ships', 'Ships', 'ship_aquila',
      { kind: 'ship', ship_type: 'ship_aquila', subtitle: 'Escort frigate', marks_price: 3400, ends_at: at(2) }),
    entry('e-bulwark', 'Bulwark', 'ships', 'Ships', 'ship_bulwark',
      { kind: 'ship', ship_type: 'ship_bulwark', subtitle: 'Line cruiser', credits_price: 2400000,
        available: false, unavailable_reason: 'Needs pilot rank 12' }),
    entry('e-shell-ap', 'Armor-piercing shells', 'ordnance', 'Ordnance', 'charge_shell_ap',
      { subtitle: 'Crate of 200', credits_price: 4200, daily_limit: 5, daily_remaining: 3 }),
    entry('e-torpedo', 'Thermal torpedoes', 'ordnance', 'Ordnance', 'charge_torpedo_thermal',
      { subtitle: 'Rack of 12', credits_price: 18500 }),
    entry('e-afterburner', 'Afterburner II', 'ordnance', 'Ordnance', 'mod_afterburner_2',
      { marks_price: 450, ends_at: at(1) }),
    entry('e-fuel', 'Drive fuel', 'supplies', 'Supplies', 'ps_drive_fuel',
      { subtitle: '1,000 units', credits_price: 900, daily_limit: 10, daily_remaining: 10 }),
    entry('e-gel', 'Shield gel', 'supplies', 'Supplies', 'gel_shield_medium',
      { subtitle: 'Medium canister', credits_price: 2600 }),
  ],
};
