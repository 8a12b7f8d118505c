// The in-game store's pictures: one small vector scene per item and per hull, built from the
// picture's key. make-art.mjs renders them to 128 x 128 WebP files with transparency under
// ui/src/assets/quenthara-store/{item,hull}/. Every scene is drawn here; nothing is downloaded.

// ---- Keys ---------------------------------------------------------------------------------

export const ITEM_KEYS = `
ammo_ciws_binder catalyst_rig
charge_ciws_clip charge_lens_focused charge_lens_scatter charge_lens_standard charge_missile_em
charge_missile_explosive charge_missile_kinetic charge_missile_thermal charge_sabot_ceramic
charge_sabot_steel charge_sabot_tungsten charge_shell_ap charge_shell_he charge_shell_incendiary
charge_shell_lr charge_torpedo_em charge_torpedo_explosive charge_torpedo_kinetic charge_torpedo_thermal
comp_advanced_assembly comp_armor_composite comp_capacitor_dielectric comp_capital_frame
comp_capital_plate comp_capital_reactor comp_cargo_frame comp_collector_arm comp_drive_coil
comp_drone_alloy comp_experimental_matrix comp_interdiction_core comp_launcher_rack
comp_optic_substrate comp_processing_unit comp_sensor_array comp_shield_lattice comp_weapon_mount
contraband_clarity_booster contraband_combat_stims contraband_data_cores contraband_embargoed_ordnance
contraband_forged_transponder contraband_frenzy_booster contraband_neural_lace
contraband_proscribed_relic contraband_spice
craft_bomber craft_fighter data_fence_introduction
drone_autocannon_l drone_autocannon_m drone_autocannon_s drone_gauss_l drone_gauss_m drone_gauss_s
drone_interceptor drone_mining_m drone_pulse_l drone_pulse_m drone_pulse_s
elec_capacitor_fluid
exp_imprint_clear exp_imprint_faint exp_imprint_lucid exp_imprint_perfect exp_relic_alloy
gas_corvex gas_halovent gas_lumen gas_stygior gas_umbral gas_verdant
gel_shield_medium
metal_grendine metal_pallion metal_tessite metal_vantar
mineral_aurelith mineral_kessarine mineral_orvex mineral_umbral_isotope mineral_voidglass mineral_xenthar
mod_aegis_weave mod_afterburner_1 mod_afterburner_2 mod_afterburner_3 mod_armor_booster
mod_armor_hardener_explosive mod_armor_link_l mod_armor_link_m mod_armor_link_s mod_armor_plate
mod_armor_plating mod_artillery_l mod_artillery_m mod_artillery_s mod_autocannon_l mod_autocannon_m
mod_autocannon_s mod_beam_l mod_beam_m mod_beam_s mod_capacitor_battery mod_capacitor_recharger
mod_choral_hardener mod_ciws_capital mod_ciws_escort mod_ciws_light mod_cruise_launcher_l
mod_cruise_launcher_m mod_damage_control mod_drone_upgrade mod_gas_siphon mod_gauss_l mod_gauss_m
mod_gauss_s mod_ghostwake_drive mod_heavy_gas_siphon mod_industrial_core
mod_interdiction_field_generator mod_leech_salvager mod_microwarpdrive_l mod_microwarpdrive_m
mod_microwarpdrive_s mod_missile_launcher_l mod_missile_launcher_m mod_missile_launcher_s
mod_missile_upgrade mod_oracle_analyzer mod_ore_extractor mod_pulse_l mod_pulse_m mod_pulse_s
mod_quantum_warp_shield mod_railgun_l mod_railgun_m mod_railgun_s mod_rapid_launcher_l
mod_rapid_launcher_m mod_remote_armor_repairer mod_remote_cap_transmitter mod_remote_shield_booster
mod_revenant_booster mod_rig_agility mod_rig_ammo_hold mod_rig_armor_repair mod_rig_armor_tank
mod_rig_cannon_cycle mod_rig_cannon_damage mod_rig_cannon_range mod_rig_capacitor
mod_rig_capacitor_recharge mod_rig_cargo_hold mod_rig_ciws mod_rig_ciws_accuracy mod_rig_ciws_range
mod_rig_contract_hold mod_rig_cpu mod_rig_drone_bandwidth mod_rig_drone_bay mod_rig_drone_control
mod_rig_drone_damage mod_rig_drone_durability mod_rig_drone_velocity mod_rig_fuel_capacity
mod_rig_fuel_economy mod_rig_fuel_hold mod_rig_hull_repair mod_rig_hull_tank mod_rig_laser_cycle
mod_rig_laser_damage mod_rig_laser_range mod_rig_locked_targets mod_rig_mining mod_rig_missile_damage
mod_rig_missile_endurance mod_rig_missile_explosion_velocity mod_rig_missile_flight
mod_rig_missile_precision mod_rig_missile_rof mod_rig_missile_tube mod_rig_missile_velocity
mod_rig_missile_warhead mod_rig_ore_hold mod_rig_powergrid mod_rig_powerplant mod_rig_rail_cycle
mod_rig_rail_damage mod_rig_rail_range mod_rig_salvage mod_rig_scan_resolution mod_rig_shield_booster
mod_rig_shield_recharge mod_rig_shield_tank mod_rig_shielding_em mod_rig_shielding_explosive
mod_rig_shielding_kinetic mod_rig_shielding_thermal mod_rig_ship_transport_hold mod_rig_signature
mod_rig_smuggler_compartment mod_rig_structure_hold mod_rig_syndicate_fire_control
mod_rig_targeting_range mod_rig_torpedo_endurance mod_rig_torpedo_tube mod_rig_torpedo_warhead
mod_rig_turret_damage mod_rig_turret_falloff mod_rig_turret_optimal mod_rig_turret_rof
mod_rig_turret_sigres mod_rig_turret_tracking mod_rig_velocity mod_rig_warp_core mod_salvager
mod_sensor_dampener mod_shield_amplifier mod_shield_booster mod_shield_booster_s mod_shield_extender
mod_shield_field_l mod_shield_field_m mod_shield_field_s mod_shield_hardener_em mod_shield_recharger
mod_stasis_web mod_strip_miner mod_survey_scanner mod_syndicate_overdrive mod_target_painter
mod_tidewalker_web mod_torpedo_launcher_l mod_torpedo_launcher_m mod_torpedo_launcher_s
mod_tracking_computer mod_turret_upgrade mod_warp_core_stabilizer mod_warp_disruptor
mod_warp_scrambler mod_wraith_plate
ore_auberite ore_cindral ore_grendite ore_kyrrix ore_marnite ore_null_cinder ore_ossuvite ore_pallium
ore_selvanite ore_thessalite ore_thornite ore_veylin ore_zhareth
pc_actuator_assemblies pc_catalytic_cells pc_composite_panels pc_control_substrates
pc_life_support_media pc_power_regulators pc_reactor_ceramics pc_sealant_membranes pc_thermal_coolant
pf_aquifer_water pf_atmospheric_volatiles pf_complex_organics pf_conductive_ores pf_dense_metal_nodules
pf_ferric_regolith pf_fibrous_flora pf_hydrocarbon_slurry pf_ionized_gas pf_microbial_biomass
pf_reactive_salts pf_silicate_crystal
pr_bioculture pr_ceramic_matrix pr_chemical_reagents pr_conductive_mesh pr_cryogenic_volatiles
pr_high_density_alloys pr_organic_substrate pr_plasma_electrolytes pr_polymer_feedstock
pr_purified_water pr_reinforcement_fibers pr_structural_metals
prop_missile_fuel
ps_drive_fuel ps_drive_fuel_isotopic ps_drive_fuel_refined ps_emergency_drive_fuel ps_guidance_cores
ps_station_fuel_cells ps_structure_maintenance_kits
salvage_hull_plate
svc_corp_hangar svc_defense_battery svc_delivery_terminal svc_docking_bay svc_fitting_array
svc_manufacturing_bay svc_market_hub svc_nav_beacon svc_personal_hangar svc_planetary_link
svc_refinery svc_refuel_port svc_repair_bay svc_sensor_relay svc_shared_locker svc_shipyard
`.trim().split(/\s+/);

const HULL_KEYS = `
npc_civilian_hauler npc_corsair_cutter npc_corsair_cutter_iii npc_corsair_dreadnought
npc_corsair_harrier npc_corsair_lancer npc_corsair_marauder npc_corsair_marauder_iii
npc_corsair_shackle npc_corsair_tyrant npc_corsair_warlord npc_installation npc_installation_outpost
npc_police_battleship npc_police_carrier npc_police_frigate npc_police_interceptor npc_police_patrol
ship_aegis ship_anchorage ship_apollyon ship_aquila ship_argosy ship_armored_transport ship_atlas
ship_axiom ship_banshee ship_broker ship_bulk_freighter ship_bulwark ship_caravel ship_cartographer
ship_cohort ship_concordat ship_corsair_reaver ship_corsair_shackle ship_corsair_talon
ship_corsair_wasp ship_courier ship_cyclone ship_cyclone_navy ship_damocles ship_deployment_transport
ship_drifter ship_escape_pod ship_excavator ship_exhumer ship_extractor ship_factor ship_falcata
ship_fenrir ship_freebooter ship_gale ship_goliath ship_halberd ship_hauler ship_havoc ship_hornet
ship_jackal ship_kestrel ship_kestrel_navy ship_lance ship_lantern ship_leviathan ship_marque
ship_meteor ship_mule ship_murmur ship_nemesis ship_nocturne ship_oblivion ship_paladin ship_paradigm
ship_pathfinder ship_puck ship_reaper ship_reclaimer ship_ripped ship_samaritan ship_sentinel
ship_skiff ship_sovereign ship_sparrow ship_stevedore ship_stiletto ship_stryker ship_talon
ship_tartarus ship_tempest ship_theorem ship_valkyrie ship_vanguard ship_vendetta ship_venom
ship_vigil ship_vortex ship_warden ship_warhound ship_wisp
`.trim().split(/\s+/);

// Hull keys that show the picture of another key: the same hull flown under another name.
const SAME_HULL = {
  npc_civilian_hauler: "ship_hauler",
  npc_corsair_cutter: "ship_sparrow",
  npc_corsair_warlord: "npc_corsair_lancer",
  npc_corsair_marauder: "ship_sovereign",
  npc_corsair_shackle: "ship_corsair_shackle",
  npc_installation: "ship_atlas",
  npc_installation_outpost: "ship_atlas",
  ship_lance: "ship_apollyon",
};

// ---- Small helpers ------------------------------------------------------------------------

function hash(text) {
  let h = 2166136261;
  for (const c of text) h = Math.imul(h ^ c.charCodeAt(0), 16777619) >>> 0;
  return h >>> 0;
}

export function random(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const f = (n) => Number(n.toFixed(1));
const hsl = (h, s, l, a = 1) => `hsla(${f(((h % 360) + 360) % 360)},${f(s)}%,${f(l)}%,${a})`;

let uid = 0;
function gradient(c1, c2, angle = 90) {
  const id = `g${++uid}`;
  const r = (angle * Math.PI) / 180;
  const x = Math.cos(r) / 2;
  const y = Math.sin(r) / 2;
  return {
    id,
    url: `url(#${id})`,
    def: `<linearGradient id="${id}" x1="${f(0.5 - x)}" y1="${f(0.5 - y)}" x2="${f(0.5 + x)}" y2="${f(0.5 + y)}">
      <stop offset="0" stop-color="${c1}"/><stop offset="1" stop-color="${c2}"/></linearGradient>`,
  };
}
function radial(c1, c2, cx = 0.38, cy = 0.32) {
  const id = `g${++uid}`;
  return {
    id,
    url: `url(#${id})`,
    def: `<radialGradient id="${id}" cx="${cx}" cy="${cy}" r="0.75">
      <stop offset="0" stop-color="${c1}"/><stop offset="1" stop-color="${c2}"/></radialGradient>`,
  };
}

function svg(w, h, defs, body) {
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${w}" height="${h}" viewBox="0 0 ${w} ${h}">
  <defs><filter id="shadow" x="-20%" y="-20%" width="140%" height="140%">
    <feDropShadow dx="0" dy="3" stdDeviation="3" flood-color="#000" flood-opacity="0.55"/></filter>
  <filter id="glow" x="-40%" y="-40%" width="180%" height="180%"><feGaussianBlur stdDeviation="3"/></filter>
  ${defs.join("")}</defs>
  <g filter="url(#shadow)">${body}</g></svg>`;
}

// Size marks and numbers as pips in the lower right corner.
function pips(key) {
  const m = /_(xs|s|m|l|xl|iii|[0-9])$/.exec(key);
  if (!m) return "";
  const count = { xs: 1, s: 1, m: 2, l: 3, xl: 4, iii: 3 }[m[1]] ?? Number(m[1]);
  let out = "";
  for (let i = 0; i < count; i++)
    out += `<rect x="${112 - i * 9}" y="112" width="6" height="6" rx="1" fill="#f2f2f2" opacity="0.85"/>`;
  return out;
}

// ---- Emblems: small glyphs centred on (0, 0), about 36 px across -------------------------

const EMBLEMS = {
  shield: `<path d="M0 -18 L15 -12 L13 6 Q8 15 0 19 Q-8 15 -13 6 L-15 -12 Z"/>`,
  armor: `<path d="M-16 -10 L0 -18 L16 -10 L16 -2 L0 -10 L-16 -2 Z M-16 4 L0 -4 L16 4 L16 12 L0 4 L-16 12 Z"/>`,
  drone: `<circle r="7"/><path d="M-16 -16 L-6 -6 M16 -16 L6 -6 M-16 16 L-6 6 M16 16 L6 6" stroke-width="5" stroke="currentColor"/><circle cx="-16" cy="-16" r="4"/><circle cx="16" cy="-16" r="4"/><circle cx="-16" cy="16" r="4"/><circle cx="16" cy="16" r="4"/>`,
  missile: `<path d="M-4 -18 Q0 -24 4 -18 L4 8 L10 16 L4 14 L0 18 L-4 14 L-10 16 L-4 8 Z"/>`,
  laser: `<path d="M-18 3 L18 -3 L18 3 L-18 9 Z"/><circle cx="-14" cy="6" r="6"/>`,
  rail: `<path d="M-18 -6 H18 V-2 H-18 Z M-18 4 H18 V8 H-18 Z"/><path d="M-10 -10 V12 M0 -10 V12 M10 -10 V12" stroke="currentColor" stroke-width="3"/>`,
  cannon: `<rect x="-18" y="-4" width="28" height="8" rx="2"/><circle cx="12" r="8"/><rect x="-4" y="6" width="16" height="10" rx="2"/>`,
  bolt: `<path d="M4 -20 L-12 2 L-2 2 L-6 20 L12 -4 L2 -4 Z"/>`,
  cargo: `<path d="M-16 -8 L0 -16 L16 -8 L16 10 L0 18 L-16 10 Z" /><path d="M-16 -8 L0 0 L16 -8 M0 0 V18" stroke="#0006" stroke-width="2" fill="none"/>`,
  fuel: `<path d="M0 -20 Q14 -2 12 8 A12 12 0 0 1 -12 8 Q-14 -2 0 -20 Z"/>`,
  warp: `<path d="M-18 0 A18 18 0 1 1 0 18 L0 10 A10 10 0 1 0 -10 0 Z"/><path d="M-6 14 L0 22 L4 12 Z"/>`,
  target: `<circle r="15" fill="none" stroke="currentColor" stroke-width="4"/><circle r="5"/><path d="M0 -22 V-10 M0 10 V22 M-22 0 H-10 M10 0 H22" stroke="currentColor" stroke-width="4"/>`,
  mining: `<path d="M-16 -12 Q0 -22 16 -12 L12 -8 Q0 -14 -12 -8 Z"/><rect x="-2.5" y="-12" width="5" height="30" rx="2"/>`,
  cpu: `<rect x="-11" y="-11" width="22" height="22" rx="3"/><path d="M-6 -18 V-11 M0 -18 V-11 M6 -18 V-11 M-6 11 V18 M0 11 V18 M6 11 V18 M-18 -6 H-11 M-18 0 H-11 M-18 6 H-11 M11 -6 H18 M11 0 H18 M11 6 H18" stroke="currentColor" stroke-width="3"/>`,
  speed: `<path d="M-18 -12 L2 0 L-18 12 Z M-2 -12 L18 0 L-2 12 Z"/>`,
  repair: `<path d="M-5 -18 H5 V-5 H18 V5 H5 V18 H-5 V5 H-18 V-5 H-5 Z"/>`,
  gear: `<path d="M-4 -19 H4 L5 -13 L10 -10 L15 -14 L20 -8 L14 -4 L15 2 L20 6 L15 13 L10 10 L5 13 L4 19 H-4 L-5 13 L-10 10 L-15 13 L-20 6 L-15 2 L-14 -4 L-20 -8 L-15 -14 L-10 -10 L-5 -13 Z"/><circle r="6" fill="#0008"/>`,
  wave: `<path d="M-20 0 Q-15 -14 -10 0 T0 0 T10 0 T20 0" fill="none" stroke="currentColor" stroke-width="5"/>`,
  lock: `<rect x="-12" y="-12" width="24" height="24" fill="none" stroke="currentColor" stroke-width="4"/><path d="M-20 0 H-8 M8 0 H20 M0 -20 V-8 M0 8 V20" stroke="currentColor" stroke-width="4"/>`,
  hold: `<rect x="-16" y="-14" width="32" height="28" rx="3"/><path d="M-16 -4 H16 M-4 -14 V14" stroke="#0007" stroke-width="3"/>`,
  em: `<circle r="6"/><ellipse rx="18" ry="7" fill="none" stroke="currentColor" stroke-width="3"/><ellipse rx="18" ry="7" fill="none" stroke="currentColor" stroke-width="3" transform="rotate(60)"/><ellipse rx="18" ry="7" fill="none" stroke="currentColor" stroke-width="3" transform="rotate(-60)"/>`,
  thermal: `<path d="M0 -20 Q12 -6 8 4 Q14 0 12 -6 Q20 8 10 16 Q0 22 -10 16 Q-18 8 -10 -4 Q-8 4 -4 4 Q-10 -8 0 -20 Z"/>`,
  kinetic: `<path d="M-20 -4 H8 L8 -12 L20 0 L8 12 L8 4 H-20 Z"/>`,
  explosive: `<path d="M0 -20 L5 -7 L18 -12 L10 0 L20 8 L6 7 L4 20 L-3 9 L-16 16 L-9 3 L-20 -6 L-6 -6 Z"/>`,
  power: `<circle r="16" fill="none" stroke="currentColor" stroke-width="5"/><rect x="-3" y="-22" width="6" height="20"/>`,
  eye: `<path d="M-20 0 Q0 -18 20 0 Q0 18 -20 0 Z"/><circle r="7" fill="#0009"/><circle r="3"/>`,
  skull: `<path d="M-14 2 A14 14 0 1 1 14 2 L10 8 V14 H-10 V8 Z"/><circle cx="-6" cy="-1" r="4" fill="#000a"/><circle cx="6" cy="-1" r="4" fill="#000a"/>`,
  web: `<circle r="18" fill="none" stroke="currentColor" stroke-width="3"/><circle r="10" fill="none" stroke="currentColor" stroke-width="3"/><path d="M-18 0 H18 M0 -18 V18 M-13 -13 L13 13 M13 -13 L-13 13" stroke="currentColor" stroke-width="3"/>`,
  anchor: `<circle cy="-14" r="5" fill="none" stroke="currentColor" stroke-width="3"/><path d="M0 -9 V18 M-16 6 Q-14 18 0 18 Q14 18 16 6" fill="none" stroke="currentColor" stroke-width="4"/><path d="M-8 -2 H8" stroke="currentColor" stroke-width="4"/>`,
  ghost: `<path d="M-14 18 V-4 A14 14 0 0 1 14 -4 V18 L8 12 L3 18 L-2 12 L-8 18 Z"/><circle cx="-5" cy="-3" r="3" fill="#000a"/><circle cx="5" cy="-3" r="3" fill="#000a"/>`,
  swirl: `<path d="M0 0 m-2 0 a2 2 0 1 1 4 0 a6 6 0 1 1 -12 0 a10 10 0 1 1 20 0 a14 14 0 1 1 -28 0" fill="none" stroke="currentColor" stroke-width="4"/>`,
  star: `<path d="M0 -20 L6 -6 L20 -6 L9 3 L13 18 L0 9 L-13 18 L-9 3 L-20 -6 L-6 -6 Z"/>`,
  leaf: `<path d="M-16 16 Q-18 -14 16 -16 Q18 14 -16 16 Z"/><path d="M-14 14 L10 -10" stroke="#0007" stroke-width="2"/>`,
  drop: `<path d="M0 -20 Q14 -2 12 8 A12 12 0 0 1 -12 8 Q-14 -2 0 -20 Z"/><path d="M-5 4 A6 6 0 0 0 2 12" stroke="#fff8" stroke-width="3" fill="none"/>`,
  flask: `<path d="M-5 -18 H5 V-6 L16 14 Q17 18 12 18 H-12 Q-17 18 -16 14 L-5 -6 Z"/>`,
  hex: `<path d="M0 -18 L16 -9 L16 9 L0 18 L-16 9 L-16 -9 Z"/>`,
  arrowup: `<path d="M0 -20 L16 -2 H6 V18 H-6 V-2 H-16 Z"/>`,
  sigma: `<path d="M14 -16 H-14 L2 0 L-14 16 H14" fill="none" stroke="currentColor" stroke-width="5"/>`,
  planet: `<circle r="11"/><ellipse rx="20" ry="6" fill="none" stroke="currentColor" stroke-width="3" transform="rotate(-20)"/>`,
  hangar: `<path d="M-18 16 V-2 Q0 -22 18 -2 V16 H8 V4 H-8 V16 Z"/>`,
  market: `<path d="M-16 -16 H16 L18 -4 H-18 Z"/><rect x="-14" y="-2" width="28" height="18"/><rect x="-5" y="4" width="10" height="12" fill="#0007"/>`,
  beacon: `<path d="M-4 18 L-2 -8 H2 L4 18 Z"/><circle cy="-12" r="5"/><path d="M-14 -20 Q-20 -12 -14 -4 M14 -20 Q20 -12 14 -4" fill="none" stroke="currentColor" stroke-width="3"/>`,
  factory: `<path d="M-18 18 V-2 L-8 -10 V-2 L2 -10 V-2 L12 -10 V-20 H18 V18 Z"/>`,
  dish: `<path d="M-16 -14 Q-10 10 14 14 Z"/><path d="M-2 0 L12 -14" stroke="currentColor" stroke-width="3"/><circle cx="12" cy="-14" r="3"/><path d="M-6 10 L-12 20 H4 Z"/>`,
  rocket: `<path d="M0 -20 Q10 -10 8 6 L14 14 L6 12 L4 18 H-4 L-6 12 L-14 14 L-8 6 Q-10 -10 0 -20 Z"/><circle cy="-4" r="4" fill="#0008"/>`,
};

function emblem(name, color, x = 64, y = 64, scale = 1) {
  const body = EMBLEMS[name] ?? EMBLEMS.hex;
  return `<g transform="translate(${x} ${y}) scale(${scale})" fill="${color}" color="${color}">${body}</g>`;
}

// What a key's words suggest: an emblem and a hue.
const TOPICS = [
  [/shield|aegis|lattice|choral|quantum/, "shield", 205],
  [/armor|plate|plating|wraith|hull_tank|composite|structure/, "armor", 32],
  [/drone/, "drone", 150],
  [/torpedo/, "rocket", 8],
  [/missile|launcher|cruise|rapid/, "missile", 18],
  [/laser|beam|pulse|lens|optic/, "laser", 330],
  [/rail|gauss|sabot/, "rail", 190],
  [/cannon|artillery|turret|shell|weapon|ciws|fire_control/, "cannon", 40],
  [/capacitor|powergrid|cap_|dielectric|electrolyte|power_regulator/, "bolt", 55],
  [/powerplant|reactor|core/, "power", 48],
  [/cargo|hold|compartment|hangar|locker|transport/, "cargo", 95],
  [/fuel|refuel/, "fuel", 28],
  [/warp|interdiction|ghostwake/, "warp", 265],
  [/scan|sensor|targeting|locked|survey|oracle|analyzer|tracking|optimal|falloff/, "target", 175],
  [/mining|miner|ore|extractor|siphon|collector|excavat/, "mining", 70],
  [/cpu|processing|control|substrate|data/, "cpu", 160],
  [/velocity|agility|afterburner|microwarp|flight|drive|overdrive/, "speed", 215],
  [/repair|damage_control|maintenance|life_support/, "repair", 120],
  [/salvage|leech|reclaim/, "gear", 60],
  [/signature|dampener|painter|sigres/, "wave", 290],
  [/web|stasis|tidewalker/, "web", 240],
  [/explosive|warhead|explosion/, "explosive", 12],
  [/thermal|incendiary|coolant/, "thermal", 2],
  [/kinetic|rof|cycle|accuracy/, "kinetic", 200],
  [/_em$|_em_|em$/, "em", 225],
  [/revenant|relic|proscribed/, "skull", 300],
  [/booster|stims|frenzy|clarity/, "flask", 310],
];

function topic(key) {
  for (const [re, name, hue] of TOPICS) if (re.test(key)) return { name, hue };
  return { name: "hex", hue: hash(key) % 360 };
}

// ---- Item scenes --------------------------------------------------------------------------

function itemScene(key) {
  uid = 0;
  const r = random(hash(key));
  const t = topic(key);
  const jitter = (r() - 0.5) * 24;
  const hue = t.hue + jitter;
  const defs = [];
  const add = (g) => (defs.push(g.def), g.url);
  let body = "";
  const [family] = key.split("_");
  const light = hsl(hue, 80, 68);
  const mid = hsl(hue, 60, 45);
  const dark = hsl(hue, 45, 22);

  switch (family) {
    case "mod": {
      if (key.startsWith("mod_rig_")) {
        // A rig: a circuit board with its purpose on it.
        const board = add(gradient(hsl(hue, 35, 30), hsl(hue, 40, 14), 120));
        body += `<rect x="18" y="22" width="92" height="84" rx="8" fill="${board}" stroke="${hsl(hue, 50, 55)}" stroke-width="2"/>`;
        for (let i = 0; i < 6; i++) {
          const y = 32 + i * 13;
          const len = 10 + r() * 14;
          body += `<path d="M18 ${y} h${f(len)} l6 ${f((r() - 0.5) * 10)}" stroke="${hsl(hue, 70, 60, 0.55)}" stroke-width="2" fill="none"/>`;
          body += `<path d="M110 ${y} h-${f(len)} l-6 ${f((r() - 0.5) * 10)}" stroke="${hsl(hue, 70, 60, 0.55)}" stroke-width="2" fill="none"/>`;
        }
        body += `<circle cx="64" cy="64" r="27" fill="${hsl(hue, 40, 12)}" stroke="${light}" stroke-width="2"/>`;
        body += emblem(t.name, light, 64, 64, 0.95);
      } else if (/artillery|autocannon|railgun|gauss|beam|pulse|ciws/.test(key)) {
        // A turret: a round mount and its barrels.
        const size = /_l$|capital/.test(key) ? 1.1 : /_s$|light/.test(key) ? 0.85 : 0.97;
        const metal = add(gradient(hsl(hue, 12, 72), hsl(hue, 18, 30), 110));
        const barrels = /autocannon|ciws/.test(key) ? 3 : /railgun|gauss/.test(key) ? 2 : 1;
        const thick = /artillery/.test(key) ? 12 : /beam|pulse/.test(key) ? 9 : 6;
        const len = /railgun|artillery|beam/.test(key) ? 50 : 38;
        body += `<g transform="translate(64 70) scale(${size}) rotate(-35)">`;
        for (let i = 0; i < barrels; i++) {
          const y = (i - (barrels - 1) / 2) * (thick + 3) - thick / 2;
          body += `<rect x="4" y="${f(y)}" width="${len}" height="${thick}" rx="2" fill="${metal}" stroke="#0008"/>`;
          if (/gauss|railgun/.test(key))
            for (let c = 0; c < 4; c++) body += `<rect x="${14 + c * 9}" y="${f(y - 2)}" width="4" height="${thick + 4}" fill="${light}"/>`;
        }
        if (/beam|pulse/.test(key))
          body += `<circle cx="${len + 6}" cy="0" r="${thick / 2 + 3}" fill="${light}"/><circle cx="${len + 6}" cy="0" r="${thick / 2 + 8}" fill="${light}" opacity="0.35" filter="url(#glow)"/>`;
        body += `</g>`;
        const base = add(radial(hsl(hue, 20, 60), hsl(hue, 25, 18)));
        body += `<circle cx="${f(64 - 4)}" cy="76" r="${f(24 * size)}" fill="${base}" stroke="#0009" stroke-width="2"/>`;
        body += `<circle cx="${f(64 - 4)}" cy="76" r="${f(9 * size)}" fill="${mid}"/>`;
      } else if (/launcher/.test(key)) {
        // A launcher: a box of tubes.
        const tubes = /rapid/.test(key) ? 6 : /cruise|torpedo/.test(key) ? 2 : 4;
        const box = add(gradient(hsl(hue, 20, 55), hsl(hue, 25, 20), 100));
        body += `<rect x="24" y="28" width="80" height="72" rx="8" fill="${box}" stroke="#0009" stroke-width="2"/>`;
        const cols = tubes > 2 ? tubes / 2 : 2;
        const rows = tubes > 2 ? 2 : 1;
        for (let i = 0; i < tubes; i++) {
          const cx = 24 + (80 / cols) * ((i % cols) + 0.5);
          const cy = 28 + (72 / rows) * (Math.floor(i / cols) + 0.5);
          const rr = tubes === 2 ? 15 : tubes === 6 ? 9 : 12;
          body += `<circle cx="${f(cx)}" cy="${f(cy)}" r="${rr}" fill="#111" stroke="${light}" stroke-width="2.5"/>`;
          body += `<circle cx="${f(cx)}" cy="${f(cy)}" r="${f(rr * 0.45)}" fill="${mid}"/>`;
        }
      } else if (/afterburner|microwarpdrive|ghostwake|overdrive/.test(key)) {
        // Propulsion: a nozzle with its flame.
        const metal = add(gradient(hsl(hue, 10, 75), hsl(hue, 20, 28), 90));
        const flame = add(gradient(hsl(hue, 100, 85), hsl(hue + 20, 100, 55, 0), 0));
        body += `<path d="M62 40 L100 30 L100 98 L62 88 Z" fill="${metal}" stroke="#0009" stroke-width="2"/>`;
        body += `<rect x="96" y="26" width="12" height="76" rx="3" fill="${hsl(hue, 15, 40)}"/>`;
        body += `<path d="M62 44 Q20 64 62 84 Z" fill="${flame}"/>`;
        body += `<path d="M62 50 Q8 64 62 78" fill="${hsl(hue, 100, 70, 0.5)}" filter="url(#glow)"/>`;
      } else if (/shield|aegis|choral/.test(key)) {
        // Shield modules: a bubble over an emitter.
        const bubble = add(radial(hsl(hue, 90, 80, 0.9), hsl(hue, 80, 45, 0.25)));
        body += `<path d="M64 16 L104 32 L100 74 Q90 100 64 112 Q38 100 28 74 L24 32 Z" fill="${bubble}" stroke="${light}" stroke-width="3"/>`;
        body += emblem(/field/.test(key) ? "hex" : /hardener|amplifier/.test(key) ? "star" : /recharger/.test(key) ? "bolt" : /booster/.test(key) ? "arrowup" : /extender/.test(key) ? "armor" : "em", hsl(hue, 40, 18), 64, 62, 1.05);
      } else if (/armor|wraith|damage_control/.test(key)) {
        const plate = add(gradient(hsl(hue, 25, 62), hsl(hue, 30, 25), 120));
        body += `<path d="M24 30 L64 18 L104 30 L100 90 L64 110 L28 90 Z" fill="${plate}" stroke="#0009" stroke-width="2"/>`;
        body += `<path d="M24 30 L64 44 L104 30 M64 44 V110" stroke="#0006" stroke-width="3" fill="none"/>`;
        body += emblem(/link/.test(key) ? "gear" : /hardener/.test(key) ? "explosive" : /booster|repair|damage/.test(key) ? "repair" : /wraith/.test(key) ? "ghost" : "armor", light, 64, 70, 0.8);
      } else {
        // Every other module: a housing with a lit face and its purpose.
        const housing = add(gradient(hsl(hue, 22, 50), hsl(hue, 28, 17), 115));
        body += `<rect x="20" y="26" width="88" height="76" rx="14" fill="${housing}" stroke="#000a" stroke-width="2"/>`;
        body += `<rect x="30" y="36" width="68" height="56" rx="9" fill="${hsl(hue, 50, 10)}" stroke="${hsl(hue, 60, 50)}" stroke-width="2"/>`;
        body += emblem(t.name, light, 64, 64, 1.1);
        body += `<circle cx="30" cy="96" r="3" fill="${light}"/><circle cx="40" cy="96" r="3" fill="${hsl(hue, 40, 40)}"/>`;
      }
      break;
    }
    case "charge":
    case "ammo":
    case "prop": {
      const metal = add(gradient(hsl(hue, 30, 75), hsl(hue, 30, 32), 0));
      if (/missile|torpedo/.test(key)) {
        const fat = /torpedo/.test(key) ? 1.45 : 1;
        body += `<g transform="translate(64 64) rotate(-45) scale(${fat} 1)">`;
        body += `<path d="M-10 -44 Q0 -60 10 -44 L10 30 L22 44 L10 42 L0 48 L-10 42 L-22 44 L-10 30 Z" fill="${metal}" stroke="#0008" stroke-width="1.5"/>`;
        body += `<rect x="-10" y="-30" width="20" height="8" fill="${mid}"/>`;
        body += `</g>`;
        body += emblem(t.name, light, 96, 98, 0.55);
      } else if (/lens/.test(key)) {
        const glass = add(radial(hsl(hue, 90, 88), hsl(hue, 80, 40, 0.7)));
        const sides = /focused/.test(key) ? 8 : /scatter/.test(key) ? 5 : 6;
        let d = "";
        for (let i = 0; i < sides; i++) {
          const a = (i / sides) * Math.PI * 2 - Math.PI / 2;
          d += `${i ? "L" : "M"}${f(64 + Math.cos(a) * 40)} ${f(64 + Math.sin(a) * 40)} `;
        }
        body += `<path d="${d}Z" fill="${glass}" stroke="${light}" stroke-width="3"/>`;
        body += `<circle cx="64" cy="64" r="14" fill="${hsl(hue, 100, 92, 0.8)}" filter="url(#glow)"/>`;
      } else if (/sabot/.test(key)) {
        for (let i = 0; i < 3; i++) {
          const x = 36 + i * 22;
          body += `<path d="M${x} 24 L${x + 8} 40 L${x + 8} 100 L${x - 8} 100 L${x - 8} 40 Z" fill="${metal}" stroke="#0008"/>`;
          body += `<rect x="${x - 10}" y="70" width="20" height="10" fill="${mid}"/>`;
        }
      } else if (/shell/.test(key)) {
        for (let i = 0; i < 3; i++) {
          const x = 36 + i * 22;
          body += `<path d="M${x - 9} 50 Q${x} 18 ${x + 9} 50 Z" fill="${mid}" stroke="#0008"/>`;
          body += `<rect x="${x - 9}" y="50" width="18" height="52" fill="${add(gradient("#e0b060", "#7a5420", 0))}" stroke="#0008"/>`;
          body += `<rect x="${x - 10}" y="96" width="20" height="6" fill="#5a3c14"/>`;
        }
        body += emblem(t.name, light, 100, 100, 0.5);
      } else if (/ciws|binder/.test(key)) {
        body += `<rect x="22" y="40" width="84" height="52" rx="6" fill="${add(gradient(hsl(hue, 20, 50), hsl(hue, 25, 20), 90))}" stroke="#0009" stroke-width="2"/>`;
        for (let i = 0; i < 8; i++) body += `<rect x="${28 + i * 9.5}" y="30" width="6" height="22" rx="3" fill="#d9a54a" stroke="#0007"/>`;
        body += emblem("cannon", light, 64, 74, 0.7);
      } else {
        body += `<rect x="40" y="18" width="48" height="92" rx="10" fill="${metal}" stroke="#0008" stroke-width="2"/>`;
        body += `<rect x="40" y="50" width="48" height="26" fill="${mid}"/>`;
        body += emblem("fuel", light, 64, 63, 0.55);
      }
      break;
    }
    case "ore":
    case "mineral":
    case "metal":
    case "exp": {
      if (family === "metal" || key === "exp_relic_alloy") {
        const bar = add(gradient(hsl(hue, 35, 78), hsl(hue, 40, 34), 100));
        const rows = [[0, 0], [1, 0], [0.5, -1]];
        for (const [cx, cy] of rows) {
          const x = 26 + cx * 38;
          const y = 78 + cy * 22;
          body += `<path d="M${x} ${y} L${x + 8} ${y - 16} L${x + 36} ${y - 16} L${x + 44} ${y} Z" fill="${bar}" stroke="#0009" stroke-width="1.5"/>`;
        }
        if (key === "exp_relic_alloy") body += emblem("skull", hsl(hue, 60, 85, 0.8), 64, 100, 0.45);
      } else if (family === "exp") {
        const disc = add(radial(hsl(hue, 90, 85), hsl(hue, 70, 30)));
        const clarity = { faint: 0.35, clear: 0.6, lucid: 0.8, perfect: 1 }[key.split("_").pop()] ?? 0.6;
        body += `<circle cx="64" cy="64" r="40" fill="${disc}" opacity="${clarity}" stroke="${light}" stroke-width="3"/>`;
        body += `<circle cx="64" cy="64" r="28" fill="none" stroke="${hsl(hue, 90, 90, clarity)}" stroke-width="2" stroke-dasharray="6 4"/>`;
        body += emblem("eye", hsl(hue, 100, 95), 64, 64, 0.9);
      } else if (family === "mineral") {
        const glass = add(gradient(hsl(hue, 85, 80), hsl(hue, 70, 28), 70));
        for (let i = 0; i < 5; i++) {
          const x = 30 + i * 17 + (r() - 0.5) * 6;
          const h = 40 + r() * 44;
          const w = 9 + r() * 6;
          const lean = (i - 2) * 6;
          body += `<path d="M${f(x - w)} 104 L${f(x - w + lean * 0.3)} ${f(104 - h * 0.8)} L${f(x + lean)} ${f(104 - h)} L${f(x + w + lean * 0.3)} ${f(104 - h * 0.8)} L${f(x + w)} 104 Z" fill="${glass}" stroke="${hsl(hue, 90, 85, 0.8)}" stroke-width="1.5"/>`;
        }
      } else {
        const stone = add(radial(hsl(hue, 25, 55), hsl(hue, 30, 16)));
        let d = "";
        const n = 9;
        for (let i = 0; i < n; i++) {
          const a = (i / n) * Math.PI * 2;
          const rad = 34 + r() * 12;
          d += `${i ? "L" : "M"}${f(64 + Math.cos(a) * rad)} ${f(66 + Math.sin(a) * rad * 0.85)} `;
        }
        body += `<path d="${d}Z" fill="${stone}" stroke="#000a" stroke-width="2"/>`;
        for (let i = 0; i < 5; i++) {
          const x = 40 + r() * 48;
          const y = 44 + r() * 44;
          body += `<path d="M${f(x)} ${f(y)} l${f(r() * 12 - 6)} ${f(r() * 10)} l${f(r() * 10)} ${f(r() * 6 - 3)}" stroke="${hsl(hue + 180, 90, 70)}" stroke-width="3" fill="none"/>`;
          body += `<circle cx="${f(x)}" cy="${f(y)}" r="${f(2 + r() * 2.5)}" fill="${hsl(hue + 180, 100, 80)}"/>`;
        }
      }
      break;
    }
    case "gas": {
      const cloud = add(radial(hsl(hue, 80, 75, 0.95), hsl(hue, 70, 35, 0.3)));
      for (let i = 0; i < 6; i++) {
        const a = (i / 6) * Math.PI * 2 + r();
        body += `<circle cx="${f(64 + Math.cos(a) * 20)}" cy="${f(64 + Math.sin(a) * 18)}" r="${f(22 + r() * 8)}" fill="${cloud}"/>`;
      }
      body += emblem("swirl", hsl(hue, 90, 90, 0.8), 64, 64, 0.9);
      break;
    }
    case "craft": {
      const hullColor = add(gradient(hsl(hue, 15, 78), hsl(hue, 20, 35), 90));
      const wide = key === "craft_bomber";
      body += `<path d="M64 14 L${wide ? 76 : 70} 60 L${wide ? 112 : 106} ${wide ? 86 : 92} L${wide ? 110 : 104} 98 L72 88 L68 108 L60 108 L56 88 L${wide ? 18 : 24} 98 L${wide ? 16 : 22} ${wide ? 86 : 92} L${wide ? 52 : 58} 60 Z" fill="${hullColor}" stroke="#000a" stroke-width="2"/>`;
      body += `<path d="M60 36 L64 24 L68 36 L66 50 H62 Z" fill="${light}"/>`;
      if (wide) body += `<rect x="34" y="84" width="10" height="18" rx="3" fill="${mid}"/><rect x="84" y="84" width="10" height="18" rx="3" fill="${mid}"/>`;
      break;
    }
    case "drone": {
      const shell = add(radial(hsl(hue, 20, 80), hsl(hue, 25, 28)));
      const size = /_l$/.test(key) ? 1.1 : /_s$/.test(key) ? 0.85 : 1;
      body += `<g transform="translate(64 64) scale(${size})">`;
      for (const a of [45, 135, 225, 315])
        body += `<g transform="rotate(${a})"><rect x="14" y="-5" width="30" height="10" rx="3" fill="${hsl(hue, 20, 40)}"/><circle cx="44" r="9" fill="${hsl(hue, 30, 25)}" stroke="${light}" stroke-width="2"/></g>`;
      body += `<circle r="24" fill="${shell}" stroke="#000a" stroke-width="2"/>`;
      body += `<circle r="9" fill="${hsl(hue, 100, 70)}"/><circle r="14" fill="${hsl(hue, 100, 70, 0.3)}" filter="url(#glow)"/>`;
      body += `</g>`;
      body += emblem(t.name, light, 100, 102, 0.5);
      break;
    }
    case "svc": {
      const badge = add(gradient(hsl(hue, 40, 40), hsl(hue, 45, 16), 100));
      body += `<path d="M64 12 L108 38 L108 90 L64 116 L20 90 L20 38 Z" fill="${badge}" stroke="${light}" stroke-width="3"/>`;
      const glyph = {
        corp: "hangar", personal: "hangar", shipyard: "factory", manufacturing: "factory", defense: "cannon",
        delivery: "cargo", docking: "anchor", fitting: "gear", market: "market", nav: "beacon",
        planetary: "planet", refinery: "flask", refuel: "fuel", repair: "repair", sensor: "dish", shared: "hold",
      }[key.split("_")[1]] ?? t.name;
      body += emblem(glyph, light, 64, 64, 1.2);
      break;
    }
    case "contraband": {
      const wood = add(gradient(hsl(hue, 35, 38), hsl(hue, 40, 16), 110));
      body += `<path d="M18 46 L64 24 L110 46 L110 94 L64 116 L18 94 Z" fill="${wood}" stroke="#000b" stroke-width="2"/>`;
      body += `<path d="M18 46 L64 68 L110 46 M64 68 V116" stroke="#000a" stroke-width="2" fill="none"/>`;
      for (let i = 0; i < 4; i++) body += `<path d="M${22 + i * 10} ${60 + i * 5} l8 4 l0 10 l-8 -4 Z" fill="#f5c542"/>`;
      const glyph = /booster|stims/.test(key) ? "flask" : /data|transponder|lace/.test(key) ? "cpu" : /ordnance/.test(key) ? "explosive" : /relic/.test(key) ? "skull" : "leaf";
      body += emblem(glyph, hsl(hue + 40, 90, 70), 88, 80, 0.7);
      break;
    }
    case "data": {
      const chip = add(gradient(hsl(hue, 50, 50), hsl(hue, 55, 18), 120));
      body += `<rect x="26" y="20" width="76" height="88" rx="8" fill="${chip}" stroke="${light}" stroke-width="2"/>`;
      for (let i = 0; i < 5; i++) body += `<rect x="36" y="${34 + i * 12}" width="${f(24 + r() * 32)}" height="5" rx="2" fill="${hsl(hue, 80, 75, 0.8)}"/>`;
      body += emblem("eye", light, 84, 92, 0.5);
      break;
    }
    case "salvage": {
      const plate = add(gradient(hsl(hue, 15, 60), hsl(hue, 20, 24), 110));
      body += `<path d="M20 40 L52 22 L74 34 L104 26 L110 64 L96 100 L60 108 L30 96 L36 70 Z" fill="${plate}" stroke="#000a" stroke-width="2"/>`;
      for (let i = 0; i < 6; i++) body += `<circle cx="${f(34 + r() * 64)}" cy="${f(36 + r() * 60)}" r="3" fill="#0008"/>`;
      body += `<path d="M60 40 L70 60 L62 66 L74 90" stroke="#111" stroke-width="3" fill="none"/>`;
      break;
    }
    case "ps":
    case "elec":
    case "gel":
    case "catalyst": {
      // Canisters of fuel, fluid or gel.
      const glass = add(gradient(hsl(hue, 80, 70, 0.95), hsl(hue, 70, 35, 0.95), 0));
      const count = /cells|kits|cores/.test(key) ? 3 : 1;
      for (let i = 0; i < count; i++) {
        const w = count === 1 ? 44 : 24;
        const x = count === 1 ? 64 : 36 + i * 28;
        body += `<rect x="${x - w / 2}" y="24" width="${w}" height="82" rx="${w / 3}" fill="${hsl(hue, 15, 22)}" stroke="#000a" stroke-width="2"/>`;
        body += `<rect x="${x - w / 2 + 5}" y="${40 + i * 4}" width="${w - 10}" height="${58 - i * 4}" rx="${w / 4}" fill="${glass}"/>`;
        body += `<rect x="${x - w / 2 - 2}" y="20" width="${w + 4}" height="10" rx="3" fill="${hsl(hue, 10, 60)}"/>`;
      }
      body += emblem(t.name === "hex" ? "drop" : t.name, hsl(hue, 30, 95), 64, 70, count === 1 ? 0.7 : 0.5);
      break;
    }
    default: {
      // Trade goods (planetary, processed and refined): a marked crate, drum or sack.
      const shape = { pf: "drum", pc: "crate", pr: "crate" }[family] ?? "crate";
      const face = add(gradient(hsl(hue, 45, 55), hsl(hue, 50, 22), 110));
      if (shape === "drum") {
        body += `<path d="M30 30 V98 A34 10 0 0 0 98 98 V30 Z" fill="${face}" stroke="#000a" stroke-width="2"/>`;
        body += `<ellipse cx="64" cy="30" rx="34" ry="10" fill="${hsl(hue, 40, 65)}" stroke="#000a" stroke-width="2"/>`;
        body += `<path d="M30 52 A34 10 0 0 0 98 52 M30 78 A34 10 0 0 0 98 78" stroke="#0007" stroke-width="3" fill="none"/>`;
      } else {
        body += `<path d="M18 44 L64 22 L110 44 L110 96 L64 118 L18 96 Z" fill="${face}" stroke="#000a" stroke-width="2"/>`;
        body += `<path d="M18 44 L64 66 L110 44 L64 22 Z" fill="${hsl(hue, 45, 68)}" stroke="#000a" stroke-width="2"/>`;
        body += `<path d="M64 66 V118" stroke="#0008" stroke-width="2"/>`;
      }
      const glyph = {
        water: "drop", aquifer: "drop", purified: "drop", flora: "leaf", organics: "leaf", organic: "leaf",
        biomass: "leaf", bioculture: "leaf", salts: "hex", crystal: "hex", silicate: "hex", gas: "swirl",
        volatiles: "swirl", cryogenic: "swirl", metal: "armor", metals: "armor", alloys: "armor", ores: "mining",
        regolith: "mining", nodules: "mining", slurry: "fuel", reagents: "flask", chemical: "flask",
        fibers: "wave", mesh: "web", polymer: "hex", ceramic: "hex", ceramics: "hex", plasma: "bolt",
        catalytic: "flask", panels: "armor", actuator: "gear", substrates: "cpu", media: "repair",
        regulators: "bolt", membranes: "wave", coolant: "thermal",
      };
      const word = key.split("_").slice(1).find((w) => glyph[w]) ?? "";
      body += emblem(glyph[word] ?? t.name, hsl(hue, 30, 95), shape === "drum" ? 64 : 86, shape === "drum" ? 70 : 84, 0.7);
    }
  }
  body += pips(key);
  // A key-specific spark, so that no two pictures come out the same.
  body += `<circle cx="${f(14 + r() * 8)}" cy="${f(14 + r() * 8)}" r="2" fill="${hsl(hue, 100, 85)}"/>`;
  return svg(128, 128, defs, body);
}

// ---- Hull scenes: a top-down silhouette, nose up ----------------------------------------

function hullPalette(key, r) {
  if (key.includes("corsair")) return { hue: 0 + r() * 20, sat: 55, accent: 20 };
  if (key.includes("police")) return { hue: 215, sat: 45, accent: 200 };
  if (key.includes("civilian")) return { hue: 45, sat: 40, accent: 40 };
  return { hue: 200 + r() * 60, sat: 14, accent: (hash(key) % 360) };
}

function hullScene(key, w, h) {
  uid = 0;
  const r = random(hash(key) ^ 0x9e3779b9);
  const pal = hullPalette(key, r);
  const defs = [];
  const add = (g) => (defs.push(g.def), g.url);
  const plate = add(gradient(hsl(pal.hue, pal.sat, 74), hsl(pal.hue, pal.sat, 30), 0));
  const accent = hsl(pal.accent, 85, 62);
  const cx = w / 2;
  let body = "";

  if (key === "ship_atlas") {
    // A station hull: a ring around a hub.
    body += `<circle cx="${cx}" cy="${h / 2}" r="46" fill="none" stroke="${plate}" stroke-width="14"/>`;
    for (let i = 0; i < 4; i++)
      body += `<rect x="${cx - 4}" y="${h / 2 - 46}" width="8" height="46" fill="${hsl(pal.hue, pal.sat, 45)}" transform="rotate(${i * 90 + 45} ${cx} ${h / 2})"/>`;
    body += `<circle cx="${cx}" cy="${h / 2}" r="18" fill="${plate}" stroke="#000a" stroke-width="2"/>`;
    body += `<circle cx="${cx}" cy="${h / 2}" r="6" fill="${accent}"/>`;
    return svg(w, h, defs, body);
  }
  if (key === "ship_escape_pod") {
    body += `<ellipse cx="${cx}" cy="${h / 2}" rx="26" ry="34" fill="${plate}" stroke="#000a" stroke-width="2"/>`;
    body += `<ellipse cx="${cx}" cy="${h / 2 - 10}" rx="12" ry="10" fill="${accent}" opacity="0.85"/>`;
    body += `<rect x="${cx - 10}" y="${h / 2 + 30}" width="20" height="8" rx="3" fill="${hsl(pal.accent, 100, 70)}"/>`;
    return svg(w, h, defs, body);
  }

  // Size class from the name: big hulls fill the square, small ones leave room.
  const big = /dreadnought|tyrant|carrier|battleship|leviathan|goliath|bulk|freighter|sovereign|tartarus|anchorage|concordat|oblivion|apollyon/.test(key);
  const small = /interceptor|cutter|wasp|puck|skiff|sparrow|wisp|courier|hornet|stiletto|gale|talon|patrol/.test(key);
  const hauler = /hauler|freighter|transport|mule|stevedore|argosy|broker|factor|caravel|bulk/.test(key);
  const length = (big ? 112 : small ? 78 : 96) * (h / 128);
  const top = (h - length) / 2;
  const half = (big ? 26 : small ? 14 : 20) * (hauler ? 1.35 : 1);

  // Half outline from nose to tail, then mirrored.
  const n = 7;
  const pts = [];
  for (let i = 0; i <= n; i++) {
    const y = top + (length * i) / n;
    let x;
    if (i === 0) x = 2 + r() * 3;
    else if (hauler) x = half * (0.7 + r() * 0.3);
    else x = half * Math.sin((i / n) * Math.PI * 0.85) * (0.6 + r() * 0.5);
    pts.push([x, y]);
  }
  // Wings on fighting hulls.
  const wing = !hauler && r() > 0.2;
  const wingAt = top + length * (0.45 + r() * 0.25);
  const wingSpan = half + 14 + r() * (w / 2 - half - 20);
  let d = `M${f(cx)} ${f(top)} `;
  for (const [x, y] of pts) d += `L${f(cx + x)} ${f(y)} `;
  d += `L${f(cx)} ${f(top + length)} `;
  for (const [x, y] of [...pts].reverse()) d += `L${f(cx - x)} ${f(y)} `;
  body += `<path d="${d}Z" fill="${plate}" stroke="#000b" stroke-width="2"/>`;
  if (wing) {
    const sweep = 10 + r() * 22;
    const chord = 14 + r() * 16;
    for (const s of [1, -1])
      body += `<path d="M${f(cx + s * half * 0.5)} ${f(wingAt)} L${f(cx + s * wingSpan)} ${f(wingAt + sweep)} L${f(cx + s * wingSpan)} ${f(wingAt + sweep + chord * 0.5)} L${f(cx + s * half * 0.5)} ${f(wingAt + chord)} Z" fill="${hsl(pal.hue, pal.sat, 42)}" stroke="#000b" stroke-width="2"/>`;
  }
  if (hauler) {
    const pods = 2 + Math.floor(r() * 3);
    for (let i = 0; i < pods; i++) {
      const y = top + length * (0.25 + (0.5 * i) / pods);
      body += `<rect x="${f(cx - half * 0.8)}" y="${f(y)}" width="${f(half * 1.6)}" height="${f((length * 0.4) / pods)}" rx="2" fill="${hsl(pal.accent, 35, 40)}" stroke="#000a"/>`;
    }
  }
  // Spine, cockpit and engines.
  body += `<path d="M${f(cx)} ${f(top + 8)} V${f(top + length - 6)}" stroke="#0006" stroke-width="2"/>`;
  body += `<ellipse cx="${f(cx)}" cy="${f(top + length * 0.22)}" rx="${f(Math.max(3, half * 0.22))}" ry="${f(length * 0.07)}" fill="${accent}"/>`;
  const engines = big ? 3 : small ? 1 : 2;
  for (let i = 0; i < engines; i++) {
    const ex = cx + (i - (engines - 1) / 2) * (half * 0.6);
    body += `<rect x="${f(ex - 4)}" y="${f(top + length - 4)}" width="8" height="6" rx="2" fill="#222"/>`;
    body += `<circle cx="${f(ex)}" cy="${f(top + length + 4)}" r="5" fill="${hsl(pal.accent, 100, 72, 0.9)}" filter="url(#glow)"/>`;
  }
  // Markings: a few lit panels, placed by the key.
  for (let i = 0; i < 4; i++) {
    const y = top + length * (0.35 + r() * 0.45);
    const x = (r() * half * 0.6) | 0;
    body += `<rect x="${f(cx + x - 2)}" y="${f(y)}" width="4" height="3" fill="${accent}" opacity="0.8"/>`;
    body += `<rect x="${f(cx - x - 2)}" y="${f(y)}" width="4" height="3" fill="${accent}" opacity="0.8"/>`;
  }
  if (key.endsWith("_iii") || key.endsWith("_navy"))
    body += `<path d="M${f(cx - half * 0.6)} ${f(top + length * 0.55)} H${f(cx + half * 0.6)}" stroke="${hsl(45, 90, 60)}" stroke-width="3"/>`;
  return svg(w, h, defs, body);
}

// ---- What make-art.mjs renders ------------------------------------------------------------

export function storePictures() {
  const out = [];
  for (const key of ITEM_KEYS) out.push({ folder: "item", name: key, w: 128, h: 128, svg: itemScene(key) });
  for (const key of HULL_KEYS) {
    const source = SAME_HULL[key] ?? key;
    const h = source === "ship_stevedore" ? 87 : 128;
    out.push({ folder: "hull", name: key, w: 128, h, svg: hullScene(source, 128, h), source });
  }
  return out;
}

// The honors-tour pack art (320 x 320 PNG), shared by the Shop view and the in-game store.
export function honorsTourArt() {
  uid = 0;
  const defs = [];
  const add = (g) => (defs.push(g.def), g.url);
  const gold = add(gradient("#ffe29a", "#b87a1e", 100));
  const ribbon = add(gradient("#4a92ff", "#1d3f8f", 90));
  const s = 320 / 128;
  let body = `<g transform="scale(${s})">`;
  body += `<path d="M44 70 L30 118 L46 110 L54 124 L62 78 Z" fill="${ribbon}"/>`;
  body += `<path d="M84 70 L98 118 L82 110 L74 124 L66 78 Z" fill="${ribbon}"/>`;
  body += `<circle cx="64" cy="56" r="40" fill="${gold}" stroke="#6b4510" stroke-width="2"/>`;
  body += `<circle cx="64" cy="56" r="31" fill="none" stroke="#fff4cf" stroke-width="2" stroke-dasharray="4 3"/>`;
  body += emblem("star", "#fff7dd", 64, 56, 1.3);
  body += `</g>`;
  return svg(320, 320, defs, body);
}
