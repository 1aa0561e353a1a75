// The names on the page↔native bridge: the commands the pages call and the events they hear and
// send. Page code names them only through these constants. The native side declares the same
// names once too (its command table and its event names); a test holds both sides together.

export const COMMAND = Object.freeze({
  UPDATE_TRAY_TITLE: 'update_tray_title',
  UPDATE_HIT_RECTS: 'update_hit_rects',
  SET_PET_SCALE: 'set_pet_scale',
  SET_LOCK_CLICK_THROUGH: 'set_lock_click_through',
  SET_PRIVACY_MODE: 'set_privacy_mode',
  SET_GAME_SAFE_MODE: 'set_game_safe_mode',
  BEGIN_PET_DRAG: 'begin_pet_drag',
  END_PET_DRAG: 'end_pet_drag',
  SET_POINTER_PRESSED: 'set_pointer_pressed',
  OPEN_SETTINGS_WINDOW: 'open_settings_window',
  RESET_PET_POSITION: 'reset_pet_position',
  GET_GAME_PASSTHROUGH_STATE: 'get_game_passthrough_state',
  OPEN_EXTERNAL_URL: 'open_external_url',
  CHECK_APP_UPDATE: 'check_app_update',
  GET_CACHED_UPDATE: 'get_cached_update',
  INSTALL_APP_UPDATE: 'install_app_update',
  CHECK_INPUT_PERMISSION: 'check_input_permission',
  OPEN_INPUT_PERMISSION_SETTINGS: 'open_input_permission_settings',
  GET_INPUT_PRIVILEGE_STATUS: 'get_input_privilege_status',
  RELAUNCH_AS_ADMIN: 'relaunch_as_admin',
  GET_AUTOSTART_STATUS: 'get_autostart_status',
  SET_AUTOSTART_ENABLED: 'set_autostart_enabled',
  OPEN_AUTOSTART_SETTINGS: 'open_autostart_settings',
});

export const EVENT = Object.freeze({
  GLOBAL_INPUT: 'global-input',
  PET_DRAG_MOTION: 'pet-drag-motion',
  GAME_PASSTHROUGH_CHANGED: 'game-passthrough-changed',
  INPUT_PERMISSION_CHANGED: 'input-permission-changed',
  AUTOSTART_CHANGED: 'autostart-changed',
  APP_UPDATE_AVAILABLE: 'app-update-available',
  APP_UPDATE_PROGRESS: 'app-update-progress',
  OPEN_UPDATE_SHEET: 'open-update-sheet',
  APPLY_CONFIG: 'apply-config',
  PET_ACTION: 'pet-action',
  PET_STATE_UPDATE: 'pet-state-update',
});

// What the native side broadcasts; its tray sends "apply-config" and "pet-action" as well.
export const NATIVE_EVENTS = Object.freeze([
  EVENT.GLOBAL_INPUT,
  EVENT.PET_DRAG_MOTION,
  EVENT.GAME_PASSTHROUGH_CHANGED,
  EVENT.INPUT_PERMISSION_CHANGED,
  EVENT.AUTOSTART_CHANGED,
  EVENT.APP_UPDATE_AVAILABLE,
  EVENT.APP_UPDATE_PROGRESS,
  EVENT.OPEN_UPDATE_SHEET,
  EVENT.APPLY_CONFIG,
  EVENT.PET_ACTION,
]);

// What the pages send each other: the console's patches and actions to the pet window, and the
// pet window's state snapshots back.
export const PAGE_EVENTS = Object.freeze([
  EVENT.APPLY_CONFIG,
  EVENT.PET_ACTION,
  EVENT.PET_STATE_UPDATE,
]);
