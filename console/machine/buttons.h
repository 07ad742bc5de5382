#pragma once
// Buttons of the machine: eight players with eight slots each (0 left,
// 1 right, 2 up, 3 down, 4 O, 5 X, 6 pause, 7 no input), sampled once per
// machine frame from the keyboard and the game controllers.

#define ZENTO_BUTTON_LEFT 0
#define ZENTO_BUTTON_RIGHT 1
#define ZENTO_BUTTON_UP 2
#define ZENTO_BUTTON_DOWN 3
#define ZENTO_BUTTON_O 4
#define ZENTO_BUTTON_X 5
#define ZENTO_BUTTON_PAUSE 6
// A controller value of this or more counts as down.
#define ZENTO_STICK_DOWN 129

void read_buttons();
void update_buttons();
void block_buttons();
int player_key(int button, int player);
int player_button(int button, int player);
int button_pressed(int button, int player);
int button_pressed_nok(int button, int player);
int is_key_bound(int code);
void clear_buttons();
int get_repeat_delay();
int get_repeat_delay_2();

// A controller's value (0..255) for a button, from its stick and button mask.
int zento_controller_value(int button, int x, int y, int buttons);

// Where player_button reads controllers: vorn_get_joystick unless a test
// installs its own reader (null restores it).
typedef void (*zento_joystick_reader)(int pad, int *x, int *y, int *buttons);
void zento_set_joystick_reader(zento_joystick_reader reader);
